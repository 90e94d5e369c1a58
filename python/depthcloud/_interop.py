"""(filled in by its own change)"""

from typing import List

__all__: List[str] = []
