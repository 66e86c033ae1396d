/*
 * The Python extension module _QelSDK: every exported QEL_ function under its
 * own name and arguments, plus three functions that take NumPy arrays.
 *
 * Generated with `swig -c++ -python -noproxy`; the callables are declared
 * below in the order of the module's method table.
 */
%module _QelSDK

%{
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "QelCoreLib_api.h"
#include "QelCoreLib_internal.h"

extern "C" {
QEL_EXPORT int QEL_PyDecodeAudioBuffer(PyObject* obj, int size, void* qelingObject);
QEL_EXPORT PyObject* QEL_PyGetDecodedData(void* qelingObject);
QEL_EXPORT int QEL_PyGetEncodedAudioBuffer(PyObject* obj, void* qelingObject);
}

namespace {

// A text argument for a char * parameter. A str becomes a private
// NUL-terminated UTF-8 copy of at least `minSize` bytes (zero-filled past the
// text): C code writing into it never touches the str itself, and functions
// that write a fixed number of bytes never run past a short one. None gives a
// null pointer; a "char *" pointer object is used in place.
int qelTextArg(PyObject* obj, size_t minSize, swig_type_info* charPointer, char** text, bool* owned)
{
    if (obj == Py_None) {
        *text = nullptr;
        return SWIG_OK;
    }
    if (PyUnicode_Check(obj)) {
        Py_ssize_t length = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &length);
        if (!utf8) {
            PyErr_Clear();
            return SWIG_TypeError;
        }
        const size_t size = std::max(static_cast<size_t>(length) + 1, minSize);
        char* copy = new (std::nothrow) char[size]();
        if (!copy) return SWIG_MemoryError;
        std::memcpy(copy, utf8, static_cast<size_t>(length));
        *text = copy;
        *owned = true;
        return SWIG_OK;
    }
    void* pointer = nullptr;
    if (!SWIG_IsOK(SWIG_ConvertPtr(obj, &pointer, charPointer, 0))) return SWIG_TypeError;
    *text = static_cast<char*>(pointer);
    return SWIG_OK;
}

// The samples of `obj` as a C-contiguous, aligned float32 array: `obj` itself
// when it already is one (and, if it is to be written, writable), otherwise a
// copy converted by value (whatever the element type, as a cast would).
// Null with NumPy's exception set when it cannot be converted.
PyArrayObject* qelFloatSamples(PyObject* obj, bool toBeWritten)
{
    PyObject* converted = PyArray_FROMANY(obj, NPY_FLOAT32, 0, 0, NPY_ARRAY_IN_ARRAY | NPY_ARRAY_FORCECAST);
    PyArrayObject* samples = reinterpret_cast<PyArrayObject*>(converted);
    if (!samples || !toBeWritten || PyArray_ISWRITEABLE(samples)) return samples;
    PyArrayObject* copy = reinterpret_cast<PyArrayObject*>(PyArray_NewCopy(samples, NPY_CORDER));
    Py_DECREF(samples);
    return copy;
}

float* qelSampleData(PyArrayObject* samples)
{
    return static_cast<float*>(PyArray_DATA(samples));
}

// QEL_EncodeDataToAudioBuffer with the melody as a bytes object, handed over
// in place. Its length is not passed, melodySize travels separately, so a
// melody the engine will read (type 2) must hold melodySize bytes.
int32_t qelEncodeWithMelody(const char* stringToEncode, int32_t size, int32_t type, PyObject* melodyString,
                            int32_t melodySize, void* qelingObject)
{
    const char* melody = PyBytes_AsString(melodyString);  // TypeError for anything but bytes
    if (!melody) return -1;
    const Py_ssize_t available = PyBytes_GET_SIZE(melodyString);
    if (type == 2 && melodySize > available) {
        PyErr_Format(PyExc_ValueError, "QEL_EncodeDataToAudioBuffer: melodySize %d exceeds the %zd bytes of the melody",
                     static_cast<int>(melodySize), available);
        return -1;
    }
    return QEL_EncodeDataToAudioBuffer(stringToEncode, size, type, melody, melodySize, qelingObject);
}

// NumPy's C API, checked against the ABI the module was built with. Callers
// know the failure by NumPy 1's text, which NumPy 2's own import step changed.
int qelImportNumPy()
{
    if (_import_array() >= 0) return 0;
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
    return -1;
}

}  // namespace
%}

%include <stdint.i>

/* Text arguments: see qelTextArg. QEL_GetVersionInfo writes 20 bytes,
   QEL_GetDecodedData 10 (nine symbols and a NUL). */
%define %qel_text_arg(PATTERN, MINSIZE)
%typemap(in) PATTERN (char* text = 0, bool owned = false, int res = 0) {
  res = qelTextArg($input, MINSIZE, $descriptor(char *), &text, &owned);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum"" of type '" "$type""'");
  }
  $1 = ($1_ltype)text;
}
%typemap(freearg) PATTERN "if (owned$argnum) delete[] text$argnum;"
%enddef
%qel_text_arg(char *, 0)
%qel_text_arg(const char *, 0)
%qel_text_arg(char *versioninfo, 20)
%qel_text_arg(char *stringDecoded, 10)

/* The array functions report conversion and size errors as Python
   exceptions. */
%exception QEL_PyDecodeAudioBuffer {
  $action
  if (PyErr_Occurred()) SWIG_fail;
}
%exception QEL_PyGetEncodedAudioBuffer {
  $action
  if (PyErr_Occurred()) SWIG_fail;
}
%exception qelEncodeWithMelody {
  $action
  if (PyErr_Occurred()) SWIG_fail;
}

/* Part of the generator's standard method set, first in the table; this
   generator emits it by itself only for fast proxies. */
#ifndef SWIGPYTHON_FASTPROXY
%{
namespace {
PyObject* qelInstanceMethodNew(PyObject* func)
{
    return PyInstanceMethod_New(func);
}
}  // namespace
%}
%rename(SWIG_PyInstanceMethod_New) qelInstanceMethodNew;
PyObject* qelInstanceMethodNew(PyObject* func);
#endif

void* QEL_Create(void);
void QEL_Destroy(void* qelingObject);
const char* QEL_GetVersion(void);
int QEL_GetVersionInfo(char* versioninfo);
int32_t QEL_Configure(int mode, float samplingRate, int32_t bufferSize, void* qelingObject);
int32_t QEL_SetAudioSignature(int32_t samplesSize, const float* samplesBuffer, void* qelingObject);
%rename(QEL_EncodeDataToAudioBuffer) qelEncodeWithMelody;
int32_t qelEncodeWithMelody(const char* stringToEncode, int32_t size, int32_t type, PyObject* melodyString,
                            int32_t melodySize, void* qelingObject);
int32_t QEL_GetEncodedAudioBuffer(float* audioBuffer, void* qelingObject);
int32_t QEL_ResetEncodedAudioBuffer(void* qelingObject);
int32_t QEL_DecodeAudioBuffer(float* audioBuffer, int size, void* qelingObject);
int32_t QEL_GetDecodedData(char* stringDecoded, void* qelingObject);
float QEL_GetConfidence(void* qelingObject);
float QEL_GetConfidenceError(void* qelingObject);
float QEL_GetConfidenceNoise(void* qelingObject);
float QEL_GetReceivedQelsVolume(void* qelingObject);
int32_t QEL_GetDecodedMode(void* qelingObject);
int32_t QEL_SetCustomBaseFreq(float baseFreq, int qelsSeparation, void* qelingObject);
float QEL_GetDecodingBeginFreq(void* qelingObject);
float QEL_GetDecodingEndFreq(void* qelingObject);
int32_t QEL_SetSynthMode(int synthMode, void* qelingObject);
int32_t QEL_SetSynthVolume(float synthVolume, void* qelingObject);
int32_t QEL_GetSpectrum(float* spectrumBuffer, void* qelingObject);
int QEL_PyDecodeAudioBuffer(PyObject* obj, int size, void* qelingObject);
PyObject* QEL_PyGetDecodedData(void* qelingObject);
int QEL_PyGetEncodedAudioBuffer(PyObject* obj, void* qelingObject);

/* After the type table is joined, before the constants are added. */
%init %{
  if (qelImportNumPy() < 0) {
    Py_DECREF(m);
    return NULL;
  }
%}

/* The mode constants, after NumPy's import: values from the C header. */
enum QEL_MODE { QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE, QEL_MODE_COMPRESSION, QEL_MODE_ALL, QEL_MODE_CUSTOM };

%{
// The array functions, written by hand.

int QEL_PyDecodeAudioBuffer(PyObject* obj, int size, void* qelingObject)
{
    PyArrayObject* samples = qelFloatSamples(obj, false);
    if (!samples) return -1;
    const npy_intp available = PyArray_SIZE(samples);
    int result = -1;
    if (size > available) {
        PyErr_Format(PyExc_ValueError, "QEL_PyDecodeAudioBuffer: size %d exceeds the %zd samples of the array", size,
                     static_cast<Py_ssize_t>(available));
    } else {
        // A negative size decodes nothing, exactly as a size of 0 does.
        result = QEL_DecodeAudioBuffer(qelSampleData(samples), std::max(size, 0), qelingObject);
    }
    Py_DECREF(samples);
    return result;
}

PyObject* QEL_PyGetDecodedData(void* qelingObject)
{
    char text[30] = {};
    const int result = QEL_GetDecodedData(text, qelingObject);
    const size_t length = strnlen(text, sizeof text);
    PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
    if (!decoded) return nullptr;
    return Py_BuildValue("(iN)", result, decoded);
}

int QEL_PyGetEncodedAudioBuffer(PyObject* obj, void* qelingObject)
{
    PyArrayObject* samples = qelFloatSamples(obj, true);
    if (!samples) return -1;
    const npy_intp available = PyArray_SIZE(samples);
    const int capacity = QEL::encodedPieceCapacity(qelingObject);
    int result = -1;
    if (available < capacity) {
        PyErr_Format(PyExc_ValueError,
                     "QEL_PyGetEncodedAudioBuffer: the array holds %zd samples, the configured buffer size is %d",
                     static_cast<Py_ssize_t>(available), capacity);
    } else {
        result = QEL_GetEncodedAudioBuffer(qelSampleData(samples), qelingObject);
        std::printf("QEL_PyGetEncodedAudioBuffer: result=%d\n", result);
        std::fflush(stdout);
    }
    Py_DECREF(samples);
    return result;
}
%}
