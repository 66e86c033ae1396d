"""qelsdk: data over sound.

A message is nine symbols -- digits 0-9 and letters a-v, case-insensitive --
sent as about two seconds of tones that a loudspeaker can play and a
microphone can pick up. A check token and eight Reed-Solomon tokens let the
receiver repair up to four wrong tokens.

Sending::

    import qelsdk
    samples = qelsdk.encode("123456789", mode="audible", rate=48000)  # float32

Receiving a whole recording, or a stream chunk by chunk::

    for message in qelsdk.decode(recording, mode="all", rate=48000):
        print(message.time, message.text, message.check, message.confidence)

    with qelsdk.Receiver(mode="all", rate=48000) as receiver:
        for message in receiver.messages(chunks):
            ...

    for message in qelsdk.decode_file("recording.flac"):  # any rate/channels
        ...

A text has exactly nine symbols (SYMBOLS): the engine's C functions send
up to 20, but every receiver reads nine.

Modes: "audible" (3.3-9.8 kHz), "nonaudible" (17.8-20 kHz), "compression"
(14-15.7 kHz, survives lossy codecs), "custom" (nine tones from a base
frequency, see set_custom_base_frequency), "all" (sends non-audible,
listens for the first three at once) and "phone" (0.6-2.3 kHz, through
telephone lines and their codecs). Messages are sent at 48000 and 44100
Hz (RATES); 22050 and 11050 Hz for the bands below their Nyquist
frequency; 8000 Hz (LINE_RATE, a telephone line) for the phone mode.
Receivers take any rate from 8000 to 384000 Hz (INPUT_RATES) that carries
a band of their mode, resampled inside (listened_bands).

Receivers search for senders whose clock runs up to 2 % fast or slow, and
follow one that wanders, by default (``drift``; ``drift=False`` reads the
nominal clock alone), and decode the audible band at 22050 Hz (``fast``);
see :class:`Receiver`.

Process-wide settings: set_custom_base_frequency and set_random_notes_level
change variables that the engine shares between ALL its instances in the
process; they are not per receiver.

Sound devices (optional extra 'devices'): qelsdk.devices.send and
qelsdk.devices.listen. Archives of recordings (optional extra 'scan', on
Dask): ``qelsdk.scan(paths, output)`` writes every message in them as a
table. Command line: ``qelsdk --help`` or ``python -m
qelsdk --help``.
"""

from . import _native
from ._encoding import encode
from ._events import Event, Message, StartFound, TokenDecided
from ._files import GuessedFormat, UnreadableAudio, decode_file
from ._payload import MAX_BYTES, bytes_from_text, text_from_bytes
from ._plan import ALPHABET, INPUT_RATES, LINE_RATE, MAX_SYMBOLS, MIN_SYMBOLS, RATES, SYMBOLS, HeardMode, Mode
from ._plan import MODES as _MODE_NUMBERS
from ._receiving import DRIFT, Receiver, decode, listened_bands
from ._room import room_impulse_response, simulate_room
from ._settings import custom_band, set_custom_base_frequency, set_random_notes_level

#: Version of the package, the version of the receiver library it carries
#: (both are built from one version number).
__version__: str = _native.VERSION
#: Mode names accepted by encode and Receiver.
MODES = tuple(_MODE_NUMBERS)
#: Version text of the engine (inside the receiver library).
ENGINE_VERSION: str = _native.ENGINE_VERSION

# Public objects present themselves as qelsdk's, not as its private modules'.
for _public in (
    Event,
    Message,
    Receiver,
    StartFound,
    TokenDecided,
    GuessedFormat,
    UnreadableAudio,
    bytes_from_text,
    custom_band,
    decode,
    decode_file,
    encode,
    room_impulse_response,
    set_custom_base_frequency,
    set_random_notes_level,
    simulate_room,
    text_from_bytes,
):
    _public.__module__ = __name__
del _public


def __getattr__(name: str) -> object:
    # The scan, and Dask with it, is loaded when it is first asked for.
    if name == "scan":
        from ._scan import scan

        scan.__module__ = __name__
        return scan
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "ALPHABET",
    "DRIFT",
    "ENGINE_VERSION",
    "Event",
    "GuessedFormat",
    "HeardMode",
    "INPUT_RATES",
    "LINE_RATE",
    "MAX_BYTES",
    "MAX_SYMBOLS",
    "MIN_SYMBOLS",
    "MODES",
    "Message",
    "Mode",
    "RATES",
    "SYMBOLS",
    "Receiver",
    "StartFound",
    "TokenDecided",
    "UnreadableAudio",
    "bytes_from_text",
    "custom_band",
    "decode",
    "decode_file",
    "encode",
    "listened_bands",
    "room_impulse_response",
    "scan",
    "set_custom_base_frequency",
    "set_random_notes_level",
    "simulate_room",
    "text_from_bytes",
]
