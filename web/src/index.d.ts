// QelCoreLib in JavaScript: nine-symbol texts to audio and back.

/** The symbols of a message, in token order; input is case-insensitive. */
export const ALPHABET: "0123456789abcdefghijklmnopqrstuv";
/** Mode names and the engine's numbers for them. */
export const MODES: Readonly<Record<Mode, number>>;
/** Names of the plans a receiver reports hearing. */
export const HEARD_MODES: readonly HeardMode[];
/** Sampling rates served (22050 and 11050 Hz carry the audible band only). */
export const RATES: readonly Rate[];

/** "all" sends as non-audible and listens to audible, non-audible and compression at once. */
export type Mode = "audible" | "nonaudible" | "compression" | "custom" | "all";
export type HeardMode = "audible" | "nonaudible" | "compression" | "custom";
export type Rate = 48000 | 44100 | 22050 | 11050;

export interface EncodeOptions {
  /** Default "audible". */
  mode?: Mode;
  /** Default 48000. */
  rate?: Rate;
}

export interface ReceiverOptions {
  /** Default "all". */
  mode?: Mode;
  /** The rate of the samples fed, default 48000. */
  rate?: Rate;
}

/** The two start tokens of a message were heard. */
export interface StartEvent {
  type: "start";
  /** Seconds of the stream fed when the event was reported. */
  time: number;
}

/** One of the 18 tokens after the start: positions 1-9 the text, 10 the check, 11-18 correction. */
export interface TokenEvent {
  type: "token";
  position: number;
  /** 0..31, the index in ALPHABET. */
  token: number;
  symbol: string;
  time: number;
}

/** A complete message. */
export interface MessageEvent {
  type: "message";
  /** Nine symbols after error correction. */
  text: string;
  /** The check token agrees; when false the text is not to be trusted. */
  ok: boolean;
  /** 0..1. */
  confidence: number;
  mode: HeardMode;
  /** Seconds into the stream at which the message's start was found. */
  time: number;
}

export type ReceiverEvent = StartEvent | TokenEvent | MessageEvent;

/** A streaming receiver; feed it the samples of one stream in order, in chunks of any size. */
export interface Receiver {
  readonly mode: Mode;
  readonly rate: Rate;
  /** Decodes the next samples and returns the events they completed, in order. */
  feed(samples: Float32Array): ReceiverEvent[];
  /** Forgets the stream so far. */
  reset(): void;
  /** Frees the engine; the receiver cannot be used afterwards. */
  close(): void;
}

export interface Qel {
  /** "QelCoreLib version …". */
  readonly version: string;
  /**
   * The mono samples (about 2.09 s) of the message for `text`: exactly nine symbols of ALPHABET.
   * Throws an Error naming the bad symbol, length, mode or rate.
   */
  encode(text: string, options?: EncodeOptions): Float32Array;
  /**
   * Sets the custom mode's tones for every encoding and every receiver made afterwards in this
   * instance: the lowest at `frequency` Hz, tones 3 * (separation + 2) bins of a 2048-point window at
   * 44100 Hz apart (default separation 1: 193.8 Hz). The defaults are 12000 Hz and 1; a low base lets
   * 22050 and 11050 Hz carry the custom mode.
   */
  setCustomBaseFrequency(frequency: number, separation?: number): void;
  Receiver: new (options?: ReceiverOptions) => Receiver;
}

/** Loads the engine (WebAssembly, carried inside the module). */
export function load(): Promise<Qel>;
