// The wasm module's memory as the receiver library's C functions see it.
// Memory can grow during any call that allocates, which replaces the heap
// views: read core.HEAPU8 and the others afresh after each such call.

// The library's facts (QELR_Facts): its constants, mode table, rates,
// limits and defaults, and its structures' layouts as the module's compiler
// laid them out.
export function readFacts(core) {
  const facts = core._QELR_Facts();
  if (!facts) throw new Error("the library's facts could not be built: out of wasm memory");
  return JSON.parse(readAscii(core, facts));
}

// `bytes` bytes of wasm memory, for core._free.
export function allocate(core, bytes) {
  const pointer = core._malloc(bytes);
  if (!pointer) throw new Error(`${bytes} bytes of wasm memory could not be allocated`);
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

// The NUL-terminated ASCII text at `pointer`, at most `size` bytes long.
export function readAscii(core, pointer, size = Infinity) {
  const heap = core.HEAPU8;
  let end = pointer;
  while (end - pointer < size && heap[end] !== 0) ++end;
  return String.fromCharCode(...heap.subarray(pointer, end));
}

// Readers of the field types that the facts name (their "ascii" aside), and
// writers of those an option has.
const READ = {
  i32: (view, at) => view.getInt32(at, true),
  u32: (view, at) => view.getUint32(at, true),
  i64: (view, at) => Number(view.getBigInt64(at, true)),
  f32: (view, at) => view.getFloat32(at, true),
  f64: (view, at) => view.getFloat64(at, true),
};
const WRITE = {
  i32: (view, at, value) => view.setInt32(at, value, true),
  f32: (view, at, value) => view.setFloat32(at, value, true),
  f64: (view, at, value) => view.setFloat64(at, value, true),
};

const camelCase = (name) => name.replace(/_(.)/g, (_, letter) => letter.toUpperCase());

// The fields of the structure at `pointer` laid out as `layout`, by their
// C names in camelCase (error_confidence: errorConfidence).
export function readStruct(core, layout, pointer) {
  const view = new DataView(core.HEAPU8.buffer);
  const values = {};
  for (const [name, field] of Object.entries(layout.fields)) {
    values[camelCase(name)] =
      field.type === "ascii"
        ? readAscii(core, pointer + field.offset, field.size)
        : READ[field.type](view, pointer + field.offset);
  }
  return values;
}

// Writes `values` (camelCase names, numeric fields only) into the structure
// at `pointer` laid out as `layout`; fields left undefined keep theirs.
export function writeStruct(core, layout, pointer, values) {
  const view = new DataView(core.HEAPU8.buffer);
  for (const [name, field] of Object.entries(layout.fields)) {
    const value = values[camelCase(name)];
    if (value !== undefined) WRITE[field.type](view, pointer + field.offset, value);
  }
}
