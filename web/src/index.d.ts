// QelCoreLib in JavaScript: nine-symbol texts to audio and back.

// The three unions below are the library's mode table (QELR_Facts), which a
// test of web/tests holds them against.

/** "all" sends as non-audible and listens to audible, non-audible and compression at once. */
export type Mode = "audible" | "nonaudible" | "compression" | "all" | "custom" | "phone";
/** The band a message was heard in. */
export type HeardMode = "audible" | "nonaudible" | "compression" | "custom" | "phone";
/**
 * Sampling rates messages are sent at (22050 and 11050 Hz carry the bands below their half: audible, phone, low
 * custom tones; 8000 Hz, a telephone line's, the phone mode alone). A Receiver takes any rate in INPUT_RATES.
 */
export type Rate = 48000 | 44100 | 22050 | 11050 | 8000;

/** The custom mode's tones: the lowest at the analysis bin nearest `customBase` Hz (default 12000), tones
 * 3 * (customSeparation + 2) bins of a 2048-point window at 44100 Hz apart (default separation 1: 193.8 Hz).
 * A low base lets 22050 and 11050 Hz carry the custom mode. */
export interface CustomBand {
  customBase?: number;
  /** An integer of -1 or more. */
  customSeparation?: number;
}

export interface EncodeOptions extends CustomBand {
  /** Default "audible". */
  mode?: Mode;
  /** Default 48000. */
  rate?: Rate;
}

export interface ReceiverOptions extends CustomBand {
  /** Default "all". */
  mode?: Mode;
  /**
   * The rate of the samples fed, default 48000: any whole number of Hz in INPUT_RATES (8000 to 384000), resampled
   * inside to the engine rate that serves it, positions staying on the input's timeline. A mode of one band is
   * refused a rate that does not carry it; "all" listens for the bands the rate carries (listenedBands).
   */
  rate?: number;
  /**
   * Sender clocks searched: within 1 - maxDrift and 1 + maxDrift (at most MAX_DRIFT; default 0.02). 0 reads the
   * nominal clock alone, which still hears senders up to about 1 % off in the audible band and 0.3 % in the others.
   */
  maxDrift?: number;
  /**
   * Decode the audible band at 22050 Hz (the input resampled): a third of its work at 48000 Hz, and farther. Left
   * out: on for the audible and all modes at 44100 and 48000 Hz; true is refused for the other modes.
   */
  fast?: boolean;
}

/** The two start tokens of a message were heard. Positions are samples fed to the receiver. */
export interface StartEvent {
  type: "start";
  /** The end of the frame that decided it. */
  at: number;
  /** Estimated position of the message's first sample. */
  start: number;
}

/** One of the 18 tokens after the start: positions 1-9 the text, 10 the check, 11-18 correction. */
export interface TokenEvent {
  type: "token";
  at: number;
  position: number;
  /** 0..31, the index in ALPHABET. */
  token: number;
  symbol: string;
}

/** A complete message. */
export interface MessageEvent {
  type: "message";
  at: number;
  /** Position of the message's first sample. */
  start: number;
  /** The rate of the samples fed. */
  rate: Rate;
  /** Nine symbols after error correction. */
  text: string;
  /** The corrected check agrees and the symbols heard lie within the correction's reach: false means damaged. */
  ok: boolean;
  /** Overall, 0..1. */
  confidence: number;
  /** The share of the 12 protected symbols the correction left unchanged. */
  errorConfidence: number;
  /** The mean ratio of the token tones to their band, dB (15 dB or more counts as clean). */
  noiseDb: number;
  /** The message's level, dB; compare only between messages of one mode and rate. */
  volumeDb: number;
  mode: HeardMode;
  /** The sender clock ratio the message was read at (1.0 the nominal clock), against the tone plan of the
   * receiving rate's family (44.1 or 48 kHz): a sender of the other family reads the offset between the plans,
   * a few tenths of a percent that differ by band (see the C header's QELR_Event.drift). */
  drift: number;
  /** start / rate: seconds into the stream. */
  time: number;
}

export type ReceiverEvent = StartEvent | TokenEvent | MessageEvent;

/** A streaming receiver; feed it the samples of one stream in order, in chunks of any size. */
export interface Receiver {
  readonly mode: Mode;
  readonly rate: Rate;
  /** Samples fed since the stream started. */
  readonly position: number;
  /**
   * Hears the next samples (float, full scale 1.0, or 16-bit PCM) and returns the events they completed, in
   * order; a good message as soon as it is read. Exact zeros and samples that are not finite read as a noise floor.
   */
  feed(samples: Float32Array | Int16Array): ReceiverEvent[];
  /** Ends the stream: completes a message that ends at the last sample fed; feeding may go on afterwards. */
  flush(): ReceiverEvent[];
  /** Starts a new stream: fresh engines, position 0. */
  reset(): void;
  /** Frees the receiver; it cannot be used afterwards (one left unclosed is freed once collected). */
  close(): void;
}

export interface Qel {
  /** "QelReceiver version …". */
  readonly version: string;
  /** The symbols of a message, in token order; input is case-insensitive. */
  readonly ALPHABET: string;
  /** Symbols in a message's text: 9. */
  readonly SYMBOLS: number;
  /** Mode names and the library's numbers for them, in the order of its table. */
  readonly MODES: Readonly<Record<Mode, number>>;
  /** The bands each mode listens for, one engine each ("all": audible, nonaudible, compression). */
  readonly BANDS: Readonly<Record<Mode, readonly HeardMode[]>>;
  /** The mode encode sends and a Receiver listens for, and the rate both use, when the options name none. */
  readonly DEFAULTS: Readonly<{ sendMode: Mode; listenMode: Mode; rate: Rate }>;
  /** The farthest a receiver's search reaches on either side of the nominal clock. */
  readonly MAX_DRIFT: number;
  /** The input rates a Receiver takes, Hz. */
  readonly INPUT_RATES: Readonly<{ lowest: number; highest: number }>;
  /**
   * The bands a Receiver of these options listens for: those of its mode that its rate carries, in the order of
   * its engines; empty where the rate carries none (which the Receiver refuses). Throws for a bad option or rate.
   */
  listenedBands(options?: ReceiverOptions): HeardMode[];
  /**
   * The mono samples (about 2.09 s) of the message for `text`: exactly SYMBOLS symbols of ALPHABET. Throws an Error
   * naming the bad symbol, length, mode, rate or option.
   */
  encode(text: string, options?: EncodeOptions): Float32Array;
  /** Throws an Error naming the bad mode, rate or option. */
  Receiver: new (options?: ReceiverOptions) => Receiver;
}

/** Loads the module (WebAssembly, carried inside it). */
export function load(): Promise<Qel>;
