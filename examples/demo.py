"""A first look at Kova: what the module offers."""

import kova

print(f"kova {kova.__name__} from {kova.__file__}")
print("module kova._core offers:", ", ".join(kova._core.__all__) or "(nothing yet)")
