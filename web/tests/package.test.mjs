// The package as a user gets it: `npm pack`, installed from the tarball into
// a scratch project (no registry involved), imported by its name, and a
// message round-tripped through its receiver in every mode at every rate
// that carries it, and from senders whose clock runs 2 % off.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import createQelCore from "../dist/qelcore.mjs";
import { Library } from "../src/library.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const PYTHON = process.env.QEL_PYTHON ?? "python3";
const NATIVE_SIDE = fileURLToPath(new URL("native_side.py", import.meta.url));
const CASES = [
  ...["audible", "nonaudible", "compression", "custom", "all"].flatMap((mode) =>
    [48000, 44100].map((rate) => ({ mode, rate })),
  ),
  { mode: "audible", rate: 22050 },
  // The phone band on a telephone line, and sent by devices.
  ...[8000, 11050, 22050, 44100, 48000].map((rate) => ({ mode: "phone", rate })),
  // The lower rates carry custom tones from a low base only.
  { mode: "custom", rate: 22050, customBase: 4000, customSeparation: 1 },
  { mode: "custom", rate: 11050, customBase: 1000, customSeparation: -1 },
];
// Senders 2 % fast or slow in bands where the nominal clock alone reads
// only senders within about 0.3 %: heard through the receiver's search.
const CLOCK_CASES = [
  { mode: "nonaudible", rate: 48000, clock: 1.02 },
  { mode: "compression", rate: 44100, clock: 0.98 },
  { mode: "all", rate: 48000, clock: 0.98 },
];
const LEAD_SECONDS = 0.5;

let scratch;
let pkg;
let qel;
// The library's facts, and what a receiver of each mode reports hearing: the
// band its sender sends.
let facts;
let heard;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "qelcore-package-"));
  const npm = (...args) => execFileSync("npm", [...args, "--offline", "--no-audit", "--no-fund"], { cwd: scratch });
  npm("pack", WEB, "--pack-destination", scratch);
  const tarball = readdirSync(scratch).find((name) => name.endsWith(".tgz"));
  writeFileSync(join(scratch, "package.json"), JSON.stringify({ name: "scratch", private: true, type: "module" }));
  npm("install", `./${tarball}`);
  // Resolved from the scratch project, as a user's code would.
  writeFileSync(join(scratch, "entry.js"), 'export * from "qelcore";\n');
  pkg = await import(pathToFileURL(join(scratch, "entry.js")));
  qel = await pkg.load();
  facts = new Library(await createQelCore()).facts;
  heard = Object.fromEntries(facts.modes.map(({ name, sends }) => [name, sends]));
});

after(() => scratch && rmSync(scratch, { recursive: true, force: true }));

// The message as a sender whose sample clock runs `clock` times nominal plays it.
function fromClock(samples, rate, clock) {
  const raw = execFileSync(PYTHON, [NATIVE_SIDE, "clock", String(rate), String(clock)], {
    input: Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength),
    maxBuffer: 64 << 20,
  });
  return new Float32Array(new Uint8Array(raw).buffer);
}

// The messages heard in half a second of silence, `samples` and a second
// of silence, fed in pieces, then flushed.
function messagesHeard(samples, options) {
  const receiver = new qel.Receiver(options);
  try {
    const silence = new Float32Array(options.rate * LEAD_SECONDS);
    const stream = [silence, samples, silence, silence];
    const events = [...stream.flatMap((chunk) => receiver.feed(chunk)), ...receiver.flush()];
    return events.filter((event) => event.type === "message");
  } finally {
    receiver.close();
  }
}

function assertHeard(messages, text, mode, clock) {
  assert.equal(messages.length, 1, JSON.stringify(messages));
  const [message] = messages;
  assert.equal(message.text, text);
  assert.equal(message.ok, true);
  assert.equal(message.mode, heard[mode]);
  assert.ok(message.confidence > 0.9, `confidence ${message.confidence}`);
  assert.ok(Math.abs(message.time - LEAD_SECONDS) < 0.01, `start found at ${message.time} s`);
  assert.ok(Math.abs(message.drift - clock) < 0.002, `read at clock ${message.drift}`);
}

test("the round trips cover every mode at every rate the library's table says carries it", () => {
  const covered = new Set(CASES.map(({ mode, rate }) => `${mode} at ${rate}`));
  for (const { name, rates } of facts.modes) {
    for (const { rate, carried } of rates) assert.ok(!carried || covered.has(`${name} at ${rate}`), `${name} at ${rate}`);
  }
});

test("installed package carries its licence and those of the libraries inside it", () => {
  const installed = join(scratch, "node_modules", "qelcore");
  const manifest = JSON.parse(readFileSync(join(installed, "package.json"), "utf8"));
  assert.equal(manifest.license, "MIT AND GPL-2.0-or-later AND LGPL-2.1-or-later");
  for (const file of ["LICENSE", "licenses/FFTW.txt", "licenses/soxr.txt", "licenses/LLVM.txt", "licenses/musl.txt"]) {
    assert.ok(existsSync(join(installed, "dist", file)), `${file} is missing from the package`);
  }
});

test("the README's JavaScript, copied as it stands, prints the message it sends", () => {
  const readme = readFileSync(join(WEB, "..", "README.md"), "utf8");
  const snippet = readme.match(/```js\n([\s\S]*?)```/)[1];
  writeFileSync(join(scratch, "readme.mjs"), snippet);
  const printed = execFileSync("node", [join(scratch, "readme.mjs")], { cwd: scratch, encoding: "utf8" });
  assert.equal(printed, "123456789 true\n");
});

test("installed package's version is the version of the library inside it", () => {
  const manifest = JSON.parse(readFileSync(join(scratch, "node_modules", "qelcore", "package.json"), "utf8"));
  assert.equal(qel.version, `QelReceiver version ${manifest.version}`);
});

test("installed package round-trips a message in every mode and rate", async (t) => {
  for (const [index, options] of CASES.entries()) {
    await t.test(`${options.mode} at ${options.rate} Hz`, () => {
      // A different text each time, upper case once, so that no case passes on another's symbols.
      const text = qel.ALPHABET.slice(index, index + qel.SYMBOLS);
      const sent = index === 0 ? text.toUpperCase() : text;
      assertHeard(messagesHeard(qel.encode(sent, options), options), text, options.mode, 1);
    });
  }
});

test("installed package hears senders 2 % off that the nominal clock alone misses", async (t) => {
  for (const { mode, rate, clock } of CLOCK_CASES) {
    await t.test(`${mode} at ${rate} Hz, sender clock ${clock}`, () => {
      const text = "c10ck2pct";
      const samples = fromClock(qel.encode(text, { mode, rate }), rate, clock);
      assertHeard(messagesHeard(samples, { mode, rate }), text, mode, clock);
      const nominal = messagesHeard(samples, { mode, rate, maxDrift: 0 });
      assert.deepEqual(nominal.filter((message) => message.ok), [], JSON.stringify(nominal));
    });
  }
});
