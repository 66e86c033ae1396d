// The page: sends a code through the speaker and listens through the
// microphone. Audio is captured in an AudioWorklet and heard by the receiver
// in a Worker; this thread only draws. `?rate=N` asks for an AudioContext at N Hz,
// `?mode=M` listens to mode M (default all). Listen turns into Stop while
// listening, and choosing another mode then changes the receiver's.
import { load } from "../src/index.js";
import { Spectrogram } from "./spectrogram.js";

const params = new URLSearchParams(location.search);
const askedRate = params.has("rate") ? Number(params.get("rate")) : undefined;
const $ = (id) => document.getElementById(id);
const qelReady = load();
let context = null;
// What listening holds while it goes on: the microphone, the nodes, the Worker.
let listening = null;

// The mode lists, from the library's table: to send, every mode that sends a
// band of its own; to listen, every mode (`?mode=M`, or the library's default,
// chosen).
const listsReady = qelReady.then((qel) => {
  const modes = Object.keys(qel.MODES);
  const own = modes.filter((mode) => qel.BANDS[mode].length === 1 && qel.BANDS[mode][0] === mode);
  fill($("send-mode"), own, qel.DEFAULTS.sendMode);
  fill($("listen-mode"), modes, params.get("mode") ?? qel.DEFAULTS.listenMode);
});

function fill(select, modes, chosen) {
  select.replaceChildren(...modes.map((mode) => new Option(mode, mode, false, mode === chosen)));
}

function status(text) {
  $("status").textContent = text;
}

// One context for sending and listening, made on the first click (browsers
// start audio only after a gesture).
function audioContext() {
  context ??= new AudioContext(askedRate ? { sampleRate: askedRate } : {});
  $("rate").textContent = `${context.sampleRate} Hz`;
  return context;
}

async function send() {
  try {
    const ctx = audioContext();
    const qel = await qelReady;
    await listsReady;
    const samples = qel.encode($("code").value.trim(), { mode: $("send-mode").value, rate: ctx.sampleRate });
    const buffer = ctx.createBuffer(1, samples.length, ctx.sampleRate);
    buffer.copyToChannel(samples, 0);
    const player = ctx.createBufferSource();
    player.buffer = buffer;
    player.connect(ctx.destination);
    player.start();
    status(`Sending ${$("code").value.trim()} at ${ctx.sampleRate} Hz`);
  } catch (error) {
    status(error.message);
  }
}

function listenOrStop() {
  if (listening) stop();
  else listen();
}

async function listen() {
  $("listen").disabled = true;
  const ctx = audioContext();
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    status(`The browser refused the microphone (${error.name}: ${error.message}). Allow it and reload the page.`);
    $("listen").disabled = false;
    return;
  }
  listsReady
    .then(() => hear(ctx, stream, $("listen-mode").value))
    .catch((error) => {
      status(`Listening failed: ${error.message}`);
      stop();
    });
}

// The microphone released, the nodes disconnected; the Worker reports the
// last events it holds, then ends.
function stop() {
  if (!listening) return;
  const { stream, source, capture, worker, spectrogram } = listening;
  listening = null;
  for (const track of stream.getTracks()) track.stop();
  source?.disconnect();
  capture?.disconnect();
  spectrogram?.stop();
  worker?.postMessage({ type: "stop" });
  $("listen").textContent = "Listen";
  $("listen").disabled = false;
  status("Stopped. Press Listen to hear codes again.");
}

function changeMode() {
  listening?.worker?.postMessage({ type: "mode", mode: $("listen-mode").value });
}

// Microphone -> AudioWorklet -> the receiver's Worker, and the spectrogram.
async function hear(ctx, stream, mode) {
  listening = { stream };
  await ctx.audioWorklet.addModule(new URL("./capture-worklet.js", import.meta.url));
  await ctx.resume();
  const source = ctx.createMediaStreamSource(stream);
  const capture = new AudioWorkletNode(ctx, "qel-capture", { numberOfInputs: 1, numberOfOutputs: 0 });
  const worker = new Worker(new URL("./receiver-worker.js", import.meta.url), { type: "module" });
  const channel = new MessageChannel();
  const spectrogram = new Spectrogram($("spectrogram"), ctx, source);
  Object.assign(listening, { source, capture, worker, spectrogram });
  drawAxis(spectrogram.highHz);
  worker.onmessage = ({ data }) => onWorker(data, worker, ctx.sampleRate, spectrogram);
  worker.onerror = (event) => status(`The receiver failed: ${event.message}`);
  worker.postMessage({ type: "start", mode, rate: ctx.sampleRate, capture: channel.port2 }, [channel.port2]);
  capture.port.postMessage(channel.port1, [channel.port1]);
  source.connect(capture);
  $("listen").textContent = "Stop";
  $("listen").disabled = false;
}

function onWorker(data, worker, rate, spectrogram) {
  if (data.type === "error") {
    status(`The receiver failed: ${data.message}`);
  } else if (data.type === "ready") {
    status(`Listening to ${data.mode} at ${rate} Hz`);
  } else if (data.type === "stopped") {
    worker.terminate();
  } else {
    for (const event of data.events) show(event, rate, spectrogram);
    const speed = data.busyMs > 0 ? (1000 * data.seconds) / data.busyMs : 0;
    $("speed").textContent = `${data.seconds.toFixed(1)} s heard, receiver ${speed.toFixed(0)}× real time`;
    $("speed").dataset.seconds = data.seconds;
    $("speed").dataset.busyMs = data.busyMs;
  }
}

// Tokens are marked where they were decided, messages where they start.
function show(event, rate, spectrogram) {
  if (event.type === "token") {
    spectrogram.mark(event.at / rate, event.symbol, event.position <= 9 ? "#6cf" : "#888");
  } else if (event.type === "message") {
    spectrogram.mark(event.time, event.text, event.ok ? "#6f6" : "#f66", true);
    const item = document.createElement("li");
    Object.assign(item.dataset, { text: event.text, ok: event.ok, mode: event.mode, drift: event.drift });
    item.className = event.ok ? "ok" : "bad";
    const clock = Number((100 * (event.drift - 1)).toFixed(1));
    item.textContent =
      `${event.time.toFixed(2)} s  ${event.text}  ${event.ok ? "ok" : "damaged"}  ` +
      `confidence ${(100 * event.confidence).toFixed(0)} %  ${event.mode} band  ` +
      `sender clock ${clock > 0 ? "+" : ""}${clock.toFixed(1)} %`;
    $("messages").prepend(item);
  }
}

function drawAxis(highHz) {
  const height = $("spectrogram").height;
  $("axis").replaceChildren(
    ...Spectrogram.axis(highHz, height).map(({ text, y }) => {
      const label = document.createElement("span");
      label.textContent = text;
      label.style.top = `${y - 7}px`;
      return label;
    }),
  );
}

$("send").addEventListener("click", send);
$("listen").addEventListener("click", listenOrStop);
$("listen-mode").addEventListener("change", changeMode);
qelReady.then(
  (qel) => ($("version").textContent = qel.version),
  (error) => status(`The engine did not load: ${error.message}`),
);
