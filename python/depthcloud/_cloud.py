"""Cloud: what the functions that make or read clouds return."""

from typing import NamedTuple, Optional

import numpy as np

__all__ = ["Cloud"]


class Cloud(NamedTuple):
    """points: (N, 3) float32 X, Y, Z; colors: (N, 3) uint8 R, G, B, or None."""

    points: np.ndarray
    colors: Optional[np.ndarray] = None
