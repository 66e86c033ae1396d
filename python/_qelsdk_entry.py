"""The qelsdk command's entry point. It lies outside the qelsdk package so
that it runs before NumPy is imported: the command line does no linear
algebra, so NumPy's BLAS is kept from starting a thread per core (about a
second of CPU at every start on a many-core machine), and Ctrl-C while the
modules load ends the command quietly. ``import qelsdk`` leaves both to its
caller."""

import os
import signal
import sys

# What the BLAS builds NumPy uses read for the size of their thread pool; a
# value the user set is kept.
_BLAS_THREADS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS")


def run() -> None:
    """Console-script entry point: the exit status of qelsdk.cli.main."""
    for name in _BLAS_THREADS:
        os.environ.setdefault(name, "1")
    try:
        # NumPy first, from Python: the engine module imports it from C,
        # where Ctrl-C would become an ImportError and a traceback.
        import numpy  # noqa: F401

        from qelsdk.cli import main

        status = main()
    except KeyboardInterrupt:
        status = 128 + signal.SIGINT
    sys.exit(status)
