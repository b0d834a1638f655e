"""A first look at ruvo: import the module and list what it offers."""

import ruvo

print(f"ruvo loaded from {ruvo.__file__}")
print(ruvo.__doc__)
offered = getattr(ruvo, "__all__", [])
if offered:
    for name in offered:
        member = getattr(ruvo, name)
        inner = getattr(member, "__all__", None)
        print(f"  {name}" + (f": {', '.join(inner)}" if inner else ""))
else:
    print("  (no classes or submodules yet)")
