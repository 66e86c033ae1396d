// A scrolling spectrogram of the listened audio, drawn from an AnalyserNode
// on the page's thread, with the tokens and messages heard marked at the
// stream time they were heard.
const FFT_SIZE = 2048;
const LOW_HZ = 2000;
// A token (0.1045 s) spans about 16 pixels, room for its symbol.
const PIXELS_PER_SECOND = 150;
const FLOOR_DB = -110;
const CEILING_DB = -30;

export class Spectrogram {
  constructor(canvas, context, source) {
    this.canvas = canvas;
    this.draw2d = canvas.getContext("2d");
    this.context = context;
    this.analyser = context.createAnalyser();
    this.analyser.fftSize = FFT_SIZE;
    this.analyser.smoothingTimeConstant = 0;
    source.connect(this.analyser);
    this.spectrum = new Float32Array(this.analyser.frequencyBinCount);
    this.highHz = Math.min(context.sampleRate / 2, 21000);
    this.startTime = context.currentTime;
    this.drawnUntil = 0;
    this.marks = [];
    this.draw2d.fillStyle = "#000";
    this.draw2d.fillRect(0, 0, canvas.width, canvas.height);
    this.frameRequest = requestAnimationFrame(() => this.frame());
  }

  // Stops drawing; what was drawn stays.
  stop() {
    cancelAnimationFrame(this.frameRequest);
    this.frameRequest = null;
  }

  // Marks `label` at stream time `time` (seconds since listening began),
  // along the bottom edge, or the top one for `top`.
  mark(time, label, colour, top = false) {
    this.marks.push({ time, label, colour, top });
  }

  frame() {
    const now = this.context.currentTime - this.startTime;
    const columns = Math.floor((now - this.drawnUntil) * PIXELS_PER_SECOND);
    if (columns > 0) {
      this.scroll(columns);
      this.drawnUntil += columns / PIXELS_PER_SECOND;
    }
    this.drawMarks();
    if (this.frameRequest !== null) this.frameRequest = requestAnimationFrame(() => this.frame());
  }

  scroll(columns) {
    const { canvas, draw2d } = this;
    draw2d.drawImage(canvas, -columns, 0);
    this.analyser.getFloatFrequencyData(this.spectrum);
    const binHz = this.context.sampleRate / FFT_SIZE;
    for (let y = 0; y < canvas.height; ++y) {
      const hz = this.highHz - ((this.highHz - LOW_HZ) * y) / canvas.height;
      const level = (this.spectrum[Math.round(hz / binHz)] - FLOOR_DB) / (CEILING_DB - FLOOR_DB);
      draw2d.fillStyle = heat(Math.min(1, Math.max(0, level)));
      draw2d.fillRect(canvas.width - columns, y, columns, 1);
    }
  }

  drawMarks() {
    const { canvas, draw2d } = this;
    for (const mark of this.marks.filter((m) => m.time <= this.drawnUntil)) {
      const x = canvas.width - Math.round((this.drawnUntil - mark.time) * PIXELS_PER_SECOND);
      const y = mark.top ? 0 : canvas.height - 14;
      draw2d.fillStyle = mark.colour;
      draw2d.fillRect(x, y, 1, 14);
      draw2d.font = "11px monospace";
      draw2d.fillText(mark.label, x + 2, y + 11);
    }
    this.marks = this.marks.filter((m) => m.time > this.drawnUntil);
  }

  // Frequency (Hz) shown at height y of the canvas, for the axis labels.
  static axis(highHz, height) {
    const labels = [];
    for (let khz = Math.ceil(LOW_HZ / 1000); khz * 1000 <= highHz; khz += 2) {
      labels.push({ text: `${khz} kHz`, y: ((highHz - khz * 1000) / (highHz - LOW_HZ)) * height });
    }
    return labels;
  }
}

// Black through red and yellow to white.
function heat(level) {
  const r = Math.round(255 * Math.min(1, level * 3));
  const g = Math.round(255 * Math.min(1, Math.max(0, level * 3 - 1)));
  const b = Math.round(255 * Math.max(0, level * 3 - 2));
  return `rgb(${r},${g},${b})`;
}
