// The JavaScript layer over the receiver library: argument errors, case,
// the receiver's events and their fields, chunk sizes and sample types,
// silence and non-finite input, flush, reset and close.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { before, test } from "node:test";

import createQelCore from "../dist/qelcore.mjs";
import { load } from "../src/index.js";
import { Library } from "../src/library.js";

const TEXT = "9k3m0b7tq";
let qel;
let library;

before(async () => {
  qel = await load();
  library = new Library(await createQelCore());
});

// A message `lead` seconds into a stream of `seconds` seconds of silence.
function stream(samples, rate, lead, seconds) {
  const out = new Float32Array(Math.round(seconds * rate));
  out.set(samples, Math.round(lead * rate));
  return out;
}

const messagesOf = (events) => events.filter((event) => event.type === "message");

// The members of a union of literals declared in index.d.ts.
function declaredUnion(name) {
  const declarations = readFileSync(new URL("../src/index.d.ts", import.meta.url), "utf8");
  const union = declarations.match(new RegExp(`export type ${name} = ([^;]+);`))[1];
  return union.split("|").map((member) => JSON.parse(member.trim()));
}

test("the declared types and the API's tables are the library's mode table", () => {
  const { facts } = library;
  const names = facts.modes.map(({ name }) => name);
  assert.deepEqual(declaredUnion("Mode").sort(), [...names].sort());
  assert.deepEqual(declaredUnion("HeardMode").sort(), [...new Set(facts.modes.flatMap(({ heard }) => heard))].sort());
  assert.deepEqual(declaredUnion("Rate").sort(), [...facts.rates, facts.lineRate].sort());
  assert.deepEqual(Object.keys(qel.MODES), names);
  assert.deepEqual(
    Object.entries(qel.BANDS),
    facts.modes.map(({ name, heard }) => [name, heard]),
  );
  const { sendMode, listenMode, rate } = facts.defaults;
  assert.deepEqual(qel.DEFAULTS, { sendMode, listenMode, rate });
});

test("encode names the bad text, mode, rate or option", async (t) => {
  const cases = [
    [["12345678"], /8 symbols; a message holds exactly 9 .*the length every receiver reads/],
    [["1234567890"], /10 symbols/],
    [["1234w6789"], /symbol "w" at position 5 is outside the alphabet 0123456789abcdefghijklmnopqrstuv/],
    [["12345678 "], /symbol " " at position 9/],
    [[TEXT, { mode: "loud" }], /unknown mode "loud"; choose one of audible, nonaudible, compression, all, custom, phone/],
    [[TEXT, { rate: "48000" }], /sampling rate "48000" is not a whole number of Hz/],
    [[TEXT, { rate: 32000 }], /cannot send audible at 32000 Hz: the mode cannot be heard or sent at this sampling rate: .*senders 48000/],
    [[TEXT, { mode: "nonaudible", rate: 22050 }], /cannot send nonaudible at 22050 Hz/],
    [[TEXT, { mode: "audible", rate: 11050 }], /cannot send audible at 11050 Hz/],
    [
      [TEXT, { mode: "custom", rate: 22050 }],
      /cannot send custom at 22050 Hz: the custom tones lie outside .* \(they span 11994 to 15224 Hz, .* up to 11025\)/,
    ],
    [[TEXT, { mode: "custom", customBase: -5 }], /customBase must be a positive number of Hz, not -5/],
    [[TEXT, { customSeparation: 0.5 }], /customSeparation must be an integer of -1 or more, not 0.5/],
    [[TEXT, { maxDrift: 0.01 }], /unknown option "maxDrift"; the options are mode, rate, customBase, customSeparation/],
  ];
  for (const [args, message] of cases) {
    await t.test(JSON.stringify(args), () => assert.throws(() => qel.encode(...args), message));
  }
  assert.throws(() => qel.encode(123456789), TypeError);
  assert.throws(() => qel.encode(TEXT, "audible"), TypeError);
});

test("encode is case-insensitive and sends the default mode and rate", () => {
  const lower = qel.encode(TEXT);
  assert.deepEqual(qel.encode(TEXT.toUpperCase()), lower);
  assert.deepEqual(qel.encode(TEXT, { mode: "audible", rate: 48000 }), lower);
  assert.equal(lower.length, 100300);
});

test("receiver names the bad mode, rate or option", async (t) => {
  const cases = [
    [{ mode: "Audible" }, /unknown mode "Audible"/],
    [{ rate: 8000 }, /cannot receive all at 8000 Hz: the mode cannot be heard or sent .*the audible band needs 21515/],
    [{ rate: 400000 }, /cannot receive all at 400000 Hz: .* receivers take 8000 to 384000 Hz/],
    [{ rate: 48000.5 }, /sampling rate 48000.5 is not a whole number of Hz/],
    [{ mode: "compression", rate: 22050 }, /cannot receive compression at 22050 Hz/],
    [{ maxDrift: 0.06 }, /maxDrift 0.06 is outside the search: .* 0 \(the nominal clock alone\) to 0.05/],
    [{ maxDrift: "0.02" }, /maxDrift "0.02" is outside the search/],
    [{ fast: 1 }, /fast must be true or false \(left out: on for the audible and all modes\)/],
    [{ mode: "compression", fast: true }, /cannot receive compression at 48000 Hz with fast true: an argument/],
    [{ mode: "custom", rate: 11050, customBase: 4000 }, /cannot receive custom at 11050 Hz with customBase 4000/],
    [{ rates: 48000 }, /unknown option "rates"; the options are mode, rate, maxDrift, fast, customBase, custom/],
  ];
  for (const [options, message] of cases) {
    await t.test(JSON.stringify(options), () => assert.throws(() => new qel.Receiver(options), message));
  }
});

test("receiver reports start, 18 tokens and the message with its fields, whatever the chunk sizes", () => {
  const rate = 48000;
  const samples = stream(qel.encode(TEXT), rate, 0.25, 3);
  const whole = new qel.Receiver({ rate });
  const pieces = new qel.Receiver({ rate });
  try {
    const events = whole.feed(samples);
    assert.deepEqual(
      events.map((event) => event.type),
      ["start", ...Array(18).fill("token"), "message"],
    );
    const [start, ...tokens] = events.slice(0, -1);
    const message = events.at(-1);
    assert.equal(tokens.slice(0, 9).map((event) => event.symbol).join(""), TEXT);
    assert.deepEqual(tokens.map((event) => event.position), [...Array(18).keys()].map((i) => i + 1));
    assert.ok(tokens.every((event) => qel.ALPHABET[event.token] === event.symbol));
    // Each event is placed after the one before, and after the message's start.
    const ats = events.map((event) => event.at);
    assert.deepEqual([...ats].sort((a, b) => a - b), ats);
    assert.ok(start.at > start.start && Math.abs(start.start - rate / 4) < rate / 100, JSON.stringify(start));
    assert.deepEqual(
      { ...message, confidence: undefined, noiseDb: undefined, volumeDb: undefined, drift: undefined },
      {
        type: "message",
        at: message.at,
        start: message.start,
        rate,
        text: TEXT,
        ok: true,
        confidence: undefined,
        errorConfidence: 1,
        noiseDb: undefined,
        volumeDb: undefined,
        mode: "audible",
        drift: undefined,
        time: message.start / rate,
      },
    );
    assert.ok(Math.abs(message.start - start.start) < rate / 100);
    const { confidence, noiseDb, volumeDb } = message;
    assert.ok(confidence > 0.9 && noiseDb > 15 && Number.isFinite(volumeDb), JSON.stringify(message));
    assert.ok(Math.abs(message.drift - 1) < 0.003, `drift ${message.drift}`);
    // Odd chunk sizes, one of them empty: the same events.
    const sizes = [1, 0, 127, 1000, 40000];
    const chunks = [];
    for (let at = 0, i = 0; at < samples.length; at += sizes[i++ % sizes.length]) {
      chunks.push(samples.subarray(at, at + sizes[i % sizes.length]));
    }
    assert.deepEqual(chunks.flatMap((chunk) => pieces.feed(chunk)), events);
    assert.equal(pieces.position, samples.length);
  } finally {
    whole.close();
    pieces.close();
  }
});

test("a receiver at a rate no engine runs at hears the bands it carries, on the input's timeline", () => {
  assert.deepEqual(qel.INPUT_RATES, { lowest: 8000, highest: 384000 });
  assert.deepEqual(qel.listenedBands({ rate: 32000 }), ["audible"]);
  assert.deepEqual(qel.listenedBands({ mode: "nonaudible", rate: 32000 }), []);
  assert.deepEqual(qel.listenedBands({ rate: 96000 }), ["audible", "nonaudible", "compression"]);
  assert.throws(() => qel.listenedBands({ rate: 7999 }), /cannot receive all at 7999 Hz/);
  // Recorded at twice the sender's rate (linear interpolation: the images
  // lie far above the band, where the receiver's resampler removes them).
  const sent = stream(qel.encode(TEXT), 48000, 0.5, 3.5);
  const rate = 96000;
  const recorded = new Float32Array(2 * sent.length);
  for (let i = 0; i < sent.length; i++) {
    recorded[2 * i] = sent[i];
    recorded[2 * i + 1] = (sent[i] + (sent[i + 1] ?? 0)) / 2;
  }
  const receiver = new qel.Receiver({ rate });
  try {
    const messages = messagesOf([...receiver.feed(recorded), ...receiver.flush()]);
    assert.equal(messages.length, 1);
    assert.equal(messages[0].text, TEXT);
    assert.ok(Math.abs(messages[0].start - rate / 2) < rate / 100, JSON.stringify(messages[0]));
  } finally {
    receiver.close();
  }
});

test("receiver hears 16-bit PCM as the same samples in floats, and refuses other arrays", () => {
  const rate = 44100;
  const floats = stream(qel.encode(TEXT, { mode: "compression", rate }), rate, 0.5, 3);
  const pcm = Int16Array.from(floats, (sample) => Math.round(sample * 32767));
  const heard = (samples) => {
    const receiver = new qel.Receiver({ mode: "compression", rate });
    try {
      return messagesOf(receiver.feed(samples)).map(({ text, ok, start }) => ({ text, ok, start }));
    } finally {
      receiver.close();
    }
  };
  assert.deepEqual(heard(pcm), heard(floats));
  assert.equal(heard(pcm)[0]?.text, TEXT);
  const receiver = new qel.Receiver();
  assert.throws(() => receiver.feed([0, 0.5]), /must be a Float32Array or an Int16Array, not Array/);
  assert.throws(() => receiver.feed(new Float64Array(4)), /not Float64Array/);
  assert.throws(() => receiver.feed(undefined), TypeError);
  receiver.close();
});

test("receiver hears nothing in silence or non-finite samples, and the message after them", () => {
  const receiver = new qel.Receiver({ mode: "all", rate: 44100 });
  try {
    assert.deepEqual(receiver.feed(new Float32Array(5 * 44100)), []);
    const broken = new Float32Array(44100).fill(Number.NaN);
    broken.fill(Number.POSITIVE_INFINITY, 1000, 2000);
    assert.deepEqual(receiver.feed(broken), []);
    const events = receiver.feed(qel.encode(TEXT, { mode: "audible", rate: 44100 }));
    events.push(...receiver.feed(new Float32Array(44100)));
    assert.deepEqual(
      messagesOf(events).map((event) => [event.text, event.mode, Math.abs(event.time - 6) < 0.01]),
      [[TEXT, "audible", true]],
    );
  } finally {
    receiver.close();
  }
});

test("flush completes a message that ends with the stream, and feeding goes on after it", () => {
  const rate = 48000;
  const message = qel.encode(TEXT, { mode: "nonaudible", rate });
  const receiver = new qel.Receiver({ mode: "nonaudible", rate });
  try {
    const fed = receiver.feed(stream(message, rate, 0.5, 0.5 + message.length / rate));
    assert.deepEqual(messagesOf(fed), []);
    assert.deepEqual(messagesOf(receiver.flush()).map((event) => event.text), [TEXT]);
    assert.deepEqual(receiver.flush(), []);
    const again = receiver.feed(stream(message, rate, 0.5, 3));
    assert.deepEqual(messagesOf(again).map((event) => event.text), [TEXT]);
  } finally {
    receiver.close();
  }
});

test("receiver reset forgets a message half heard and the position; close frees it for good", () => {
  const samples = qel.encode(TEXT, { mode: "compression" });
  const receiver = new qel.Receiver({ mode: "compression" });
  const half = samples.length / 2;
  receiver.feed(samples.subarray(0, half));
  receiver.reset();
  assert.equal(receiver.position, 0);
  assert.deepEqual(messagesOf(receiver.feed(samples.subarray(half))), []);
  const again = receiver.feed(samples).concat(receiver.feed(new Float32Array(48000)));
  assert.equal(messagesOf(again)[0]?.text, TEXT);
  receiver.close();
  receiver.close();
  assert.throws(() => receiver.feed(samples), /closed/);
  assert.throws(() => receiver.flush(), /closed/);
  assert.throws(() => receiver.position, /closed/);
});

test("running out of wasm memory is the library's error result, and the module lives on", async () => {
  const core = await createQelCore();
  const { facts, modeNumbers } = new Library(core);
  const out = core._malloc(4);
  const held = [];
  for (let size = 1 << 28; size >= 16; ) {
    const pointer = core._malloc(size);
    if (pointer) held.push(pointer);
    else size >>= 1;
  }
  const create = () => core._QELR_Create(modeNumbers.all, 48000, 0, out);
  assert.equal(create(), 0);
  assert.equal(core.HEAP32[out / 4], facts.results.memory);
  held.forEach((pointer) => core._free(pointer));
  const receiver = create();
  assert.notEqual(receiver, 0);
  core._QELR_Destroy(receiver);
  core._free(out);
});
