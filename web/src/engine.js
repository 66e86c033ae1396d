// The engine's exported QEL_ functions, called on the wasm module's memory.
// Memory can grow during any call that allocates, which replaces the heap
// views: read core.HEAPU8 / core.HEAPF32 afresh after each such call.

import { MODES } from "./plan.js";

// A configured engine handle for `mode` at `rate` Hz; the caller destroys it
// with core._QEL_Destroy.
export function openEngine(core, mode, rate, bufferSize) {
  const handle = core._QEL_Create();
  if (!handle) throw new Error("the engine could not be allocated");
  if (core._QEL_Configure(MODES[mode], rate, bufferSize, handle) !== 0) {
    core._QEL_Destroy(handle);
    throw new Error(`the engine refused ${mode} mode at ${rate} Hz`);
  }
  return handle;
}

// `bytes` bytes of wasm memory, for core._free.
export function allocate(core, bytes) {
  const pointer = core._malloc(bytes);
  if (!pointer) throw new Error(`${bytes} bytes of engine memory could not be allocated`);
  return pointer;
}

// Runs use(pointer) with `bytes` bytes of wasm memory, freed afterwards.
export function withMemory(core, bytes, use) {
  const pointer = allocate(core, bytes);
  try {
    return use(pointer);
  } finally {
    core._free(pointer);
  }
}

// Writes `text` (ASCII) and a NUL at `pointer`.
export function writeAscii(core, pointer, text) {
  const heap = core.HEAPU8;
  for (let i = 0; i < text.length; ++i) heap[pointer + i] = text.charCodeAt(i);
  heap[pointer + text.length] = 0;
}

// The NUL-terminated ASCII text at `pointer`.
export function readAscii(core, pointer) {
  const heap = core.HEAPU8;
  let end = pointer;
  while (heap[end] !== 0) ++end;
  return String.fromCharCode(...heap.subarray(pointer, end));
}
