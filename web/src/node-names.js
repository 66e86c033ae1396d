// Prepended to the engine module at link time (--extern-pre-js). The Node.js
// part of this Emscripten's loader still uses the CommonJS names require and
// __dirname, which an ES module lacks: under Node.js they are made here.
const require = globalThis.process?.versions?.node
  ? (await import("node:module")).createRequire(import.meta.url)
  : undefined;
const __dirname = require ? require("node:path").dirname(require("node:url").fileURLToPath(import.meta.url)) : "";
