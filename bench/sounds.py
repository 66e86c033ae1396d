#!/usr/bin/env python3
"""Message-free audio for the receiver's benchmarks: speech (espeak-ng),
music (MIDI pieces made here, played by fluidsynth with a General MIDI
soundfont), synthesised chords and noise (sox), and the benchmark hour made
of them.

    python3 bench/sounds.py                 # makes the hour at 48000 and 44100 Hz (cached), prints where
    python3 bench/sounds.py --flac hour.flac --minutes 5   # also the first minutes as FLAC, to listen to

The hour is a seeded sequence of segments of 15 to 60 s: speech in several
languages, voices and speeds; music (chords, melodies, drums, a band);
sox chords of sine, square, triangle, sawtooth and plucked tones; noise
alone; speech over music or loud noise. Every segment lies on a bed of
white, pink or brown noise at its own level. It is made at 48000 Hz and
resampled with soxr for 44100 Hz, and kept as float32 .npy files in
$QEL_BENCH_CACHE (default ~/.cache/qelsdk-bench), named after a digest of
this file and the tools' versions: a change of either makes a new hour.
Needs espeak-ng, fluidsynth, a General MIDI soundfont and sox
(`bash scripts/install-deps.sh --bench`) and mido (bench/requirements.txt).
"""

from __future__ import annotations

import argparse
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import soundfile
import soxr

RATE = 48000  # the hour is made at this rate and resampled for the others
HOUR_SECONDS = 3600
SEED = 20240611
CACHE = Path(os.environ.get("QEL_BENCH_CACHE", Path.home() / ".cache" / "qelsdk-bench"))
SOUNDFONTS = ("/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2")
TOOLS = ("espeak-ng", "fluidsynth", "sox")
FADE = 0.02  # seconds of fade at both ends of a segment, against clicks


def _run(command: Sequence[str]) -> bytes:
    return subprocess.run(list(command), check=True, capture_output=True).stdout


def _level(samples: np.ndarray, dbfs: float) -> np.ndarray:
    """``samples`` scaled to an RMS of ``dbfs`` (silence stays silent)."""
    rms = float(np.sqrt(np.mean(np.square(samples, dtype=np.float64))))
    return samples * (10.0 ** (dbfs / 20.0) / rms) if rms > 0 else samples


def _fit(samples: np.ndarray, size: int) -> np.ndarray:
    """``samples`` cut or repeated to ``size``."""
    return np.resize(samples, size) if samples.size else np.zeros(size)


# --------------------------------------------------------------------------
# Speech

PHRASES = {
    "en-us": (
        "the quick brown fox jumps over the lazy dog",
        "please call me back at nine thirty tomorrow morning",
        "one two three four five six seven eight nine ten",
        "attention passengers the train to the airport is delayed by twenty minutes",
        "turn left at the next crossing and then keep right",
    ),
    "en-gb": (
        "she sells sea shells by the sea shore",
        "the weather will be cloudy with occasional showers in the north",
        "would you like a cup of tea before the meeting starts",
    ),
    "de": (
        "der Zug nach Berlin fährt heute von Gleis sieben ab",
        "bitte schalten Sie Ihr Telefon jetzt aus",
        "zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich",
    ),
    "fr-fr": (
        "le train pour Paris partira avec un retard de dix minutes",
        "nous vous remercions de votre patience et de votre compréhension",
        "un deux trois quatre cinq six sept huit neuf",
    ),
    "es": (
        "el vuelo con destino a Madrid sale por la puerta doce",
        "por favor mantenga su equipaje con usted en todo momento",
    ),
    "it": ("il treno regionale per Milano è in arrivo al binario tre", "buongiorno a tutti e benvenuti"),
    "nl": ("de volgende halte is het centraal station", "vergeet uw bagage niet bij het uitstappen"),
    "pl": ("pociąg do Krakowa odjedzie z peronu drugiego", "dziękujemy za wspólną podróż"),
    "ru": ("поезд прибывает на второй путь", "пожалуйста соблюдайте осторожность"),
    "cmn": ("各位旅客请注意，列车即将进站", "欢迎乘坐本次航班"),
}
VARIANTS = ("m1", "m3", "m5", "f1", "f3", "f5", "croak", "klatt", "whisper")


def _say(phrase: str, voice: str, words_per_minute: int, pitch: int, rate: int) -> np.ndarray:
    wav = _run(["espeak-ng", "--stdout", "-v", voice, "-s", str(words_per_minute), "-p", str(pitch), phrase])
    samples, spoken_rate = soundfile.read(io.BytesIO(wav), dtype="float32")
    return soxr.resample(samples, spoken_rate, rate).astype(np.float64)


def speech(rng: np.random.Generator, rate: int, seconds: float) -> np.ndarray:
    """A monologue of ``seconds``: phrases of one language in one voice and
    speed, with short pauses between them."""
    language = list(PHRASES)[rng.integers(len(PHRASES))]
    voice = f"{language}+{VARIANTS[rng.integers(len(VARIANTS))]}"
    words_per_minute, pitch = int(rng.integers(110, 240)), int(rng.integers(15, 85))
    phrases, pieces, size = PHRASES[language], [], 0
    while size < seconds * rate:
        said = _say(phrases[rng.integers(len(phrases))], voice, words_per_minute, pitch, rate)
        pause = np.zeros(int(rng.uniform(0.15, 0.5) * rate))
        pieces += [said, pause]
        size += said.size + pause.size
    return np.concatenate(pieces)[: int(seconds * rate)]


# --------------------------------------------------------------------------
# Music: MIDI pieces made here, played by fluidsynth

MAJOR, MINOR = (0, 2, 4, 5, 7, 9, 11), (0, 2, 3, 5, 7, 8, 10)
# General MIDI programs: keyboards, guitars, strings and pads for chords;
# solo instruments for melodies (whistle, ocarina and the mallets are the
# purest tones); basses.
CHORD_PROGRAMS = (0, 4, 6, 11, 16, 19, 24, 46, 48, 52, 88, 89)
MELODY_PROGRAMS = (9, 13, 40, 56, 65, 71, 73, 78, 79, 80, 81)
BASS_PROGRAMS = (32, 33, 38)
DRUMS = 9  # the General MIDI percussion channel
KICK, SNARE, CLOSED_HAT, OPEN_HAT, CRASH, TOMS = 36, 38, 42, 46, 49, (45, 47, 50)
BEATS_PER_BAR = 4

Note = Tuple[float, float, int, int, int]  # start beat, beats, channel, key, velocity


def _chords(rng: np.random.Generator, bars: int, root: int, scale: Sequence[int], channel: int) -> List[Note]:
    notes: List[Note] = []
    arpeggio = rng.random() < 0.5
    for bar in range(bars):
        degree = int(rng.choice((0, 3, 4, 5, 1, 2)))
        chord = [root + 12 * ((degree + step) // 7) + scale[(degree + step) % 7] for step in (0, 2, 4, 7)]
        at = bar * BEATS_PER_BAR
        if arpeggio:
            notes += [(at + i / 2, 0.5, channel, chord[i % 4] + 12, 70) for i in range(2 * BEATS_PER_BAR)]
        else:
            notes += [(at, BEATS_PER_BAR, channel, key, int(rng.integers(55, 90))) for key in chord]
    return notes


def _melody(rng: np.random.Generator, bars: int, root: int, scale: Sequence[int], channel: int) -> List[Note]:
    notes: List[Note] = []
    at, step = 0.0, 7 + int(rng.integers(0, 7))
    while at < bars * BEATS_PER_BAR:
        length = float(rng.choice((0.25, 0.5, 0.5, 1.0, 1.0, 1.5, 2.0)))
        step = int(np.clip(step + rng.integers(-3, 4), 0, 20))
        if rng.random() > 0.15:  # otherwise a rest
            key = root + 12 + 12 * (step // 7) + scale[step % 7]
            notes.append((at, length * 0.9, channel, key, int(rng.integers(60, 110))))
        at += length
    return notes


def _bass(rng: np.random.Generator, bars: int, root: int, channel: int) -> List[Note]:
    offsets = (0, 7, 5, 0, 9, 7)
    return [
        (bar * BEATS_PER_BAR + beat, 0.9, channel, root - 12 + offsets[bar % len(offsets)], 90)
        for bar in range(bars)
        for beat in range(0, BEATS_PER_BAR, 1 + int(rng.integers(0, 2)))
    ]


def _drums(rng: np.random.Generator, bars: int) -> List[Note]:
    notes: List[Note] = []
    for bar in range(bars):
        at = bar * BEATS_PER_BAR
        if bar % 4 == 0:
            notes.append((at, 1.0, DRUMS, CRASH, 100))
        notes += [(at + beat, 0.25, DRUMS, KICK if beat % 2 == 0 else SNARE, 100) for beat in range(BEATS_PER_BAR)]
        for eighth in range(2 * BEATS_PER_BAR):
            hat = OPEN_HAT if rng.random() < 0.1 else CLOSED_HAT
            notes.append((at + eighth / 2, 0.25, DRUMS, hat, int(rng.integers(50, 90))))
        if bar % 4 == 3 and rng.random() < 0.6:  # a fill of toms
            notes += [(at + 2 + i / 4, 0.25, DRUMS, TOMS[i % 3], 95) for i in range(8)]
    return notes


def _midi_file(notes: List[Note], programs: Dict[int, int], beats_per_minute: float):
    import mido

    ticks_per_beat = 480
    track = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(beats_per_minute))])
    track += [mido.Message("program_change", channel=c, program=p) for c, p in programs.items()]
    events = []
    for start, beats, channel, key, velocity in notes:
        events.append((round(start * ticks_per_beat), 1, channel, key, velocity))
        events.append((round((start + beats) * ticks_per_beat), 0, channel, key, 0))
    now = 0
    for tick, is_on, channel, key, velocity in sorted(events):  # note-offs before note-ons at one tick
        kind = "note_on" if is_on else "note_off"
        track.append(mido.Message(kind, channel=channel, note=key, velocity=velocity, time=tick - now))
        now = tick
    song = mido.MidiFile(ticks_per_beat=ticks_per_beat)
    song.tracks.append(track)
    return song


STYLES = ("chords", "melody", "drums", "band")


def _piece(rng: np.random.Generator, seconds: float):
    """A MIDI piece of about ``seconds``: chords, a melody, drums, or all of
    them with a bass."""
    style = STYLES[rng.integers(len(STYLES))]
    beats_per_minute = float(rng.uniform(60, 160))
    bars = int(np.ceil(seconds * beats_per_minute / 60 / BEATS_PER_BAR))
    root = 48 + int(rng.integers(0, 12))
    scale = MAJOR if rng.random() < 0.5 else MINOR
    notes: List[Note] = []
    programs: Dict[int, int] = {}
    if style in ("chords", "band"):
        notes += _chords(rng, bars, root, scale, 0)
        programs[0] = int(rng.choice(CHORD_PROGRAMS))
    if style in ("melody", "band"):
        notes += _melody(rng, bars, root, scale, 1)
        programs[1] = int(rng.choice(MELODY_PROGRAMS))
    if style == "band":
        notes += _bass(rng, bars, root, 2)
        programs[2] = int(rng.choice(BASS_PROGRAMS))
    if style in ("drums", "band"):
        notes += _drums(rng, bars)
    return _midi_file(notes, programs, beats_per_minute)


def soundfont() -> Optional[str]:
    return next((path for path in SOUNDFONTS if Path(path).exists()), None)


def music(rng: np.random.Generator, rate: int, seconds: float) -> np.ndarray:
    """A generated piece played by fluidsynth (its reverb and chorus on)."""
    font = soundfont()
    if font is None:
        raise RuntimeError(f"no General MIDI soundfont in {', '.join(SOUNDFONTS)}")
    with tempfile.TemporaryDirectory(prefix="qel-music-") as folder:
        score, played = Path(folder, "piece.mid"), Path(folder, "piece.wav")
        _piece(rng, seconds).save(score)
        _run(["fluidsynth", "-n", "-i", "-q", "-r", str(rate), "-g", "0.5"]
             + ["-O", "float", "-T", "wav", "-F", str(played), font, str(score)])  # fmt: skip
        samples, _ = soundfile.read(played, dtype="float64", always_2d=True)
    return _fit(samples.mean(axis=1), int(seconds * rate))


# --------------------------------------------------------------------------
# sox: chords of simple tones, and noise

WAVES = ("sine", "square", "triangle", "sawtooth", "pluck")


def _sox_synth(rate: int, channels: int, effects: Sequence[str]) -> np.ndarray:
    """What sox's ``synth`` effects make, mixed to mono (-R: repeatable)."""
    wav = _run(["sox", "-V1", "-R", "-r", str(rate), "-c", str(channels), "-n", "-b", "32", "-e", "floating-point"]
               + ["-t", "wav", "-", *effects, "remix", "-"])  # fmt: skip
    return soundfile.read(io.BytesIO(wav), dtype="float64")[0]


def chords(rng: np.random.Generator, rate: int, seconds: float) -> np.ndarray:
    """Chords of three or four tones of one waveform, 0.3 to 2 s each."""
    wave = WAVES[rng.integers(len(WAVES))]
    pieces, size = [], 0
    while size < seconds * rate:
        length = float(rng.uniform(0.3, 2.0))
        root = 110.0 * 2.0 ** (rng.integers(0, 36) / 12.0)
        tones = [f"{root * 2.0 ** (step / 12.0):.2f}" for step in (0, 4, 7, 11)[: rng.integers(3, 5)]]
        synth = ["synth", f"{length:.3f}"] + [part for tone in tones for part in (wave, tone)]
        pieces.append(_sox_synth(rate, len(tones), synth + ["fade", "q", "0.01", f"{length:.3f}", "0.1"]))
        size += pieces[-1].size
    return np.concatenate(pieces)[: int(seconds * rate)]


COLOURS = ("white", "pink", "brown")


class NoiseTakes:
    """Long takes of sox's noise, one per colour and rate, unit RMS; excerpts
    of them from random places."""

    SECONDS = 120

    def __init__(self) -> None:
        self._takes: Dict[Tuple[str, int], np.ndarray] = {}

    def excerpt(self, colour: str, rate: int, size: int, rng: np.random.Generator) -> np.ndarray:
        key = (colour, rate)
        if key not in self._takes:
            take = _sox_synth(rate, 1, ["synth", str(self.SECONDS), f"{colour}noise"])
            self._takes[key] = _level(take - take.mean(), 0.0)
        take = self._takes[key]
        start = int(rng.integers(0, take.size - size)) if size < take.size else 0
        return _fit(take[start:], size)


# --------------------------------------------------------------------------
# The hour


def _noise(rng: np.random.Generator, rate: int, seconds: float, noise: NoiseTakes) -> np.ndarray:
    colour = COLOURS[rng.integers(len(COLOURS))]
    return noise.excerpt(colour, rate, int(seconds * rate), rng)


def _talk_over(rng: np.random.Generator, rate: int, seconds: float, noise: NoiseTakes) -> np.ndarray:
    """Speech over music or loud noise, 0 to 15 dB above it."""
    background = music(rng, rate, seconds) if rng.random() < 0.5 else _noise(rng, rate, seconds, noise)
    return _level(speech(rng, rate, seconds), rng.uniform(0, 15)) + _level(background, 0.0)


# kind, share of the segments, what makes it, loudness range (dBFS RMS)
Kind = Callable[[np.random.Generator, int, float, NoiseTakes], np.ndarray]
KINDS: Sequence[Tuple[str, float, Kind, Tuple[float, float]]] = (
    ("speech", 0.25, lambda rng, rate, s, noise: speech(rng, rate, s), (-40, -12)),
    ("music", 0.3, lambda rng, rate, s, noise: music(rng, rate, s), (-40, -10)),
    ("sox chords", 0.15, lambda rng, rate, s, noise: chords(rng, rate, s), (-40, -12)),
    ("noise", 0.15, _noise, (-70, -10)),
    ("talk over", 0.15, _talk_over, (-35, -10)),
)
BED = (-80.0, -35.0)  # level range of the noise bed under every segment
SEGMENT = (15.0, 60.0)  # seconds


def segments(rng: np.random.Generator, rate: int, seconds: float):
    """The hour's segments in order: (kind, samples)."""
    noise = NoiseTakes()
    shares = np.array([kind[1] for kind in KINDS])
    made = 0
    while made < seconds * rate:
        name, _, make, loudness = KINDS[rng.choice(len(KINDS), p=shares / shares.sum())]
        length = min(float(rng.uniform(*SEGMENT)), seconds - made / rate)
        sound = _level(make(rng, rate, length, noise), rng.uniform(*loudness))
        sound = sound + _level(_noise(rng, rate, length, noise), rng.uniform(*BED))
        fade = min(int(FADE * rate), sound.size // 2)
        ramp = np.linspace(0.0, 1.0, fade)
        sound[:fade] *= ramp
        sound[sound.size - fade :] *= ramp[::-1]
        made += sound.size
        yield name, sound


def _recipe() -> dict:
    versions = {tool: _run([tool, "--version"]).decode(errors="replace").splitlines()[0] for tool in TOOLS}
    font = soundfont()
    return {
        "seed": SEED,
        "seconds": HOUR_SECONDS,
        "tools": versions,
        "soundfont": [font, Path(font).stat().st_size if font else None],
        "soxr": soxr.__version__,
        "generator": hashlib.sha256(Path(__file__).read_bytes()).hexdigest(),
    }


def missing_tools() -> List[str]:
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if soundfont() is None:
        missing.append("a General MIDI soundfont")
    try:
        import mido  # noqa: F401
    except ImportError:
        missing.append("mido")
    return missing


def _digest(samples: np.ndarray) -> str:
    digest = hashlib.sha256()
    for at in range(0, samples.size, 1 << 22):
        digest.update(np.ascontiguousarray(samples[at : at + (1 << 22)]).tobytes())
    return digest.hexdigest()


def _make(path: Path, rate: int, progress: bool) -> None:
    """Writes the hour at ``rate`` to ``path`` (.npy, float32)."""
    temporary = path.with_suffix(".part.npy")
    size = HOUR_SECONDS * rate
    if rate == RATE:
        out = np.lib.format.open_memmap(temporary, "w+", np.float32, (size,))
        at = 0
        for index, (name, sound) in enumerate(segments(np.random.default_rng(SEED), rate, HOUR_SECONDS)):
            out[at : at + sound.size] = np.clip(sound, -1.0, 1.0)
            at += sound.size
            if progress:
                print(f"  hour: segment {index + 1} {name:10} to {at / rate:6.0f} s", file=sys.stderr)
    else:
        source = hour(RATE, progress=progress)
        out = np.lib.format.open_memmap(temporary, "w+", np.float32, (size,))
        resample = soxr.ResampleStream(RATE, rate, 1, dtype="float32", quality="VHQ")
        at, step = 0, 60 * RATE
        for start in range(0, source.size, step):
            piece = resample.resample_chunk(source[start : start + step], last=start + step >= source.size)
            piece = piece[: size - at]
            out[at : at + piece.size] = piece
            at += piece.size
    out.flush()
    del out
    temporary.rename(path)


def hour_path(rate: int) -> Path:
    key = hashlib.sha256(json.dumps(_recipe(), sort_keys=True).encode()).hexdigest()[:16]
    return CACHE / f"hour-{key}-{rate}.npy"


def hour(rate: int = RATE, progress: bool = True) -> np.ndarray:
    """The benchmark hour at ``rate`` (float32, read-only, mapped from the
    cache; made first if missing)."""
    path = hour_path(rate)
    if not path.exists():
        missing = missing_tools()
        if missing:
            raise RuntimeError(f"the benchmark hour needs {', '.join(missing)} (bash scripts/install-deps.sh --bench)")
        path.parent.mkdir(parents=True, exist_ok=True)
        _make(path, rate, progress)
        path.with_suffix(".json").write_text(json.dumps({"recipe": _recipe(), "sha256": _digest(np.load(path))}))
    return np.load(path, mmap_mode="r")


def describe(rate: int) -> str:
    """The hour's file and content digest, for reports."""
    path = hour_path(rate)
    digest = json.loads(path.with_suffix(".json").read_text())["sha256"]
    return f"{path.name} (sha256 {digest[:16]})"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rates", default="48000,44100")
    parser.add_argument("--flac", type=Path, help="also write the 48000 Hz hour's first minutes here")
    parser.add_argument("--minutes", type=float, default=60.0, help="how much of it --flac writes")
    args = parser.parse_args(argv)
    for rate in map(int, args.rates.split(",")):
        hour(rate)
        print(f"{rate} Hz: {hour_path(rate)}\n          {describe(rate)}")
    if args.flac:
        samples = hour(RATE)[: int(args.minutes * 60 * RATE)]
        soundfile.write(args.flac, samples, RATE, subtype="PCM_24")
        print(f"wrote {args.flac}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
