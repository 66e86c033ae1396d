"""``python -m qelsdk``: the qelsdk command line."""

from .cli import run

if __name__ == "__main__":
    run()
