// The package as a user gets it: `npm pack`, installed from the tarball into
// a scratch project (no registry involved), imported by its name, and a
// message round-tripped in every mode at every rate that carries it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const CASES = [
  ...["audible", "nonaudible", "compression", "custom", "all"].flatMap((mode) =>
    [48000, 44100].map((rate) => ({ mode, rate })),
  ),
  { mode: "audible", rate: 22050 },
  // The lower rates carry custom tones from a low base only.
  { mode: "custom", rate: 22050, custom: [4000, 1] },
  { mode: "custom", rate: 11050, custom: [1000, -1] },
];
const DEFAULT_CUSTOM = [12000, 1];
// What a receiver of each mode reports hearing.
const HEARD = { all: "nonaudible" };

let scratch;
let pkg;
let qel;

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
});

after(() => scratch && rmSync(scratch, { recursive: true, force: true }));

function roundTrip(text, { mode, rate }) {
  const receiver = new qel.Receiver({ mode, rate });
  try {
    const silence = new Float32Array(rate / 2);
    const stream = [silence, qel.encode(text, { mode, rate }), silence, silence];
    return stream.flatMap((chunk) => receiver.feed(chunk)).filter((event) => event.type === "message");
  } finally {
    receiver.close();
  }
}

test("installed package round-trips a message in every mode and rate", async (t) => {
  for (const [index, { mode, rate, custom = DEFAULT_CUSTOM }] of CASES.entries()) {
    await t.test(`${mode} at ${rate} Hz`, () => {
      // A different text each time, upper case once, so that no case passes on another's symbols.
      const text = pkg.ALPHABET.slice(index, index + 9);
      const sent = index === 0 ? text.toUpperCase() : text;
      qel.setCustomBaseFrequency(...custom);
      let messages;
      try {
        messages = roundTrip(sent, { mode, rate });
      } finally {
        qel.setCustomBaseFrequency(...DEFAULT_CUSTOM);
      }
      assert.equal(messages.length, 1, JSON.stringify(messages));
      const [message] = messages;
      assert.equal(message.text, text);
      assert.equal(message.ok, true);
      assert.equal(message.mode, HEARD[mode] ?? mode);
      assert.ok(message.confidence > 0.9, `confidence ${message.confidence}`);
      assert.ok(Math.abs(message.time - 0.5) < 0.5, `start found at ${message.time} s`);
    });
  }
});
