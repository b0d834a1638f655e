#!/usr/bin/env python3
"""Compiles the query grammar (ruvo.peg) into C++ rule functions.

Usage: gen_grammar.py GRAMMAR OUT_HEADER OUT_SOURCE

Writes `enum class Rule`, the rule names and kinds (OUT_HEADER) and one
function per rule over the runtime of peg_runtime.h (OUT_SOURCE). Checks at
generation time that there are exactly 187 rules, that every referenced rule
exists, and that no repetition body can match the empty text.
"""

import re
import sys

EXPECTED_RULE_COUNT = 187
# Rules the grammar attempts twice at one position; their outcome is reused.
REPLAY_RULES = {"query_statement", "pattern"}
# The rule whose lists of plain numbers State::number_list reads directly.
NUMBER_LIST_RULE = "list_literal"
KINDS = ("normal", "silent", "atomic", "compound")


class GrammarError(Exception):
    pass


# ---------------------------------------------------------------------------
# Grammar syntax tree


class Node:
    pass


class Lit(Node):
    def __init__(self, text, insensitive):
        self.text = text
        self.insensitive = insensitive


class Range(Node):
    def __init__(self, lo, hi):
        self.lo = lo
        self.hi = hi


class Any(Node):
    pass


class Ref(Node):
    def __init__(self, name):
        self.name = name


class Seq(Node):
    def __init__(self, items, tight=False):
        self.items = items
        self.tight = tight


class Choice(Node):
    def __init__(self, alts):
        self.alts = alts


class Repeat(Node):
    def __init__(self, item, op):
        self.item = item
        self.op = op  # '?', '*' or '+'


class Look(Node):
    def __init__(self, item, positive):
        self.item = item
        self.positive = positive


# ---------------------------------------------------------------------------
# Parsing the grammar file

TOKEN_RE = re.compile(
    r"""\s*(?:
        (?P<str>\^?"(?:\\.|[^"\\])*")
      | (?P<chr>'(?:\\.|[^'\\])')
      | (?P<dots>\.\.)
      | (?P<tight>@\()
      | (?P<punct>[()/?*+&!])
      | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
    )""",
    re.VERBOSE,
)

ESCAPES = {"\\": "\\", '"': '"', "'": "'", "t": "\t", "n": "\n", "r": "\r"}


def unescape(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            i += 1
            if i >= len(body) or body[i] not in ESCAPES:
                raise GrammarError("bad escape in %r" % body)
            out.append(ESCAPES[body[i]])
        else:
            out.append(c)
        i += 1
    return "".join(out)


def tokenize(body):
    tokens = []
    pos = 0
    while pos < len(body):
        if body[pos:].strip() == "":
            break
        m = TOKEN_RE.match(body, pos)
        if not m or m.end() == pos:
            raise GrammarError("cannot read %r" % body[pos:])
        pos = m.end()
        for kind in ("str", "chr", "dots", "tight", "punct", "name"):
            value = m.group(kind)
            if value is not None:
                tokens.append((kind, value))
                break
    return tokens


class BodyParser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.i = 0

    def peek(self):
        return self.tokens[self.i] if self.i < len(self.tokens) else (None, None)

    def take(self):
        tok = self.peek()
        self.i += 1
        return tok

    def parse(self):
        node = self.choice()
        if self.i != len(self.tokens):
            raise GrammarError("unexpected %r" % (self.peek(),))
        return node

    def choice(self):
        alts = [self.sequence()]
        while self.peek() == ("punct", "/"):
            self.take()
            alts.append(self.sequence())
        return alts[0] if len(alts) == 1 else Choice(alts)

    def sequence(self):
        items = []
        while True:
            kind, value = self.peek()
            if kind is None or (kind == "punct" and value in ("/", ")")):
                break
            items.append(self.prefixed())
        if not items:
            raise GrammarError("empty sequence")
        return items[0] if len(items) == 1 else Seq(items)

    def prefixed(self):
        kind, value = self.peek()
        if kind == "punct" and value in ("&", "!"):
            self.take()
            return Look(self.prefixed(), value == "&")
        return self.postfixed()

    def postfixed(self):
        node = self.primary()
        while self.peek()[0] == "punct" and self.peek()[1] in ("?", "*", "+"):
            node = Repeat(node, self.take()[1])
        return node

    def primary(self):
        kind, value = self.take()
        if kind == "punct" and value == "(":
            node = self.choice()
            if self.take() != ("punct", ")"):
                raise GrammarError("missing )")
            return node
        if kind == "tight":
            node = self.choice()
            if self.take() != ("punct", ")"):
                raise GrammarError("missing ) of @(")
            return Seq(node.items if isinstance(node, Seq) else [node], tight=True)
        if kind == "str":
            insensitive = value.startswith("^")
            text = unescape(value[2:-1] if insensitive else value[1:-1])
            if not text:
                raise GrammarError("empty literal")
            return Lit(text, insensitive)
        if kind == "chr":
            lo = unescape(value[1:-1])
            if self.take()[0] != "dots":
                raise GrammarError("a character must start a range")
            hk, hv = self.take()
            if hk != "chr":
                raise GrammarError("bad range end")
            return Range(lo, unescape(hv[1:-1]))
        if kind == "name":
            return Any() if value == "ANY" else Ref(value)
        raise GrammarError("unexpected %r" % value)


def read_grammar(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*) ([a-z]+): (.*)$", line)
            if not m:
                raise GrammarError("line %d: expected 'name kind: body'" % lineno)
            name, kind, body = m.groups()
            if kind not in KINDS:
                raise GrammarError("line %d: unknown kind %r" % (lineno, kind))
            try:
                node = BodyParser(tokenize(body)).parse()
            except GrammarError as e:
                raise GrammarError("line %d (%s): %s" % (lineno, name, e))
            rules.append((name, kind, node))
    return rules


# ---------------------------------------------------------------------------
# Checks


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def children(node):
    if isinstance(node, (Seq,)):
        return node.items
    if isinstance(node, Choice):
        return node.alts
    if isinstance(node, (Repeat, Look)):
        return [node.item]
    return []


def can_be_empty(node, rules, seen=()):
    if isinstance(node, Lit) or isinstance(node, Range) or isinstance(node, Any):
        return False
    if isinstance(node, Ref):
        if node.name in seen:
            return False
        return can_be_empty(rules[node.name][1], rules, seen + (node.name,))
    if isinstance(node, Seq):
        return all(can_be_empty(i, rules, seen) for i in node.items)
    if isinstance(node, Choice):
        return any(can_be_empty(a, rules, seen) for a in node.alts)
    if isinstance(node, Repeat):
        return node.op != "+" or can_be_empty(node.item, rules, seen)
    if isinstance(node, Look):
        return True
    raise GrammarError("unknown node")


def check(rules):
    if len(rules) != EXPECTED_RULE_COUNT:
        raise GrammarError("expected %d rules, found %d" % (EXPECTED_RULE_COUNT, len(rules)))
    by_name = {}
    for name, kind, node in rules:
        if name in by_name:
            raise GrammarError("rule %s defined twice" % name)
        by_name[name] = (kind, node)
    for fixed, index in (("EOI", 0), ("WHITESPACE", 1), ("COMMENT", 2)):
        if rules[index][0] != fixed:
            raise GrammarError("rule %d must be %s" % (index, fixed))
    for name, kind, node in rules:
        for n in walk(node):
            if isinstance(n, Ref) and n.name not in by_name:
                raise GrammarError("rule %s refers to unknown rule %s" % (name, n.name))
            if isinstance(n, Repeat) and n.op in "*+" and can_be_empty(n.item, by_name):
                raise GrammarError("rule %s repeats a body that can match nothing" % name)
            if isinstance(n, Range) and (ord(n.lo) > 127 or ord(n.hi) > 127):
                raise GrammarError("rule %s: only ASCII ranges are supported" % name)
    return by_name


# ---------------------------------------------------------------------------
# C++ emission


def cpp_string(text):
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif 32 <= b < 127:
            out.append(c)
        else:
            out.append("\\x%02x\"\"" % b)
    return '"' + "".join(out) + '"'


def cpp_char(c):
    if c == "\\":
        return "'\\\\'"
    if c == "'":
        return "'\\''"
    if 32 <= ord(c) < 127:
        return "'%s'" % c
    return "'\\x%02x'" % ord(c)


class Emitter:
    def __init__(self):
        self.classes = []  # 128-bit class bitmaps as (lo64, hi64)

    def char_class(self, node):
        """A choice of single ASCII characters and ranges, or None."""
        if not isinstance(node, Choice):
            return None
        bits = 0
        for alt in node.alts:
            if isinstance(alt, Range):
                for c in range(ord(alt.lo), ord(alt.hi) + 1):
                    bits |= 1 << c
            elif isinstance(alt, Lit) and not alt.insensitive and len(alt.text) == 1 \
                    and ord(alt.text) < 128:
                bits |= 1 << ord(alt.text)
            else:
                return None
        key = (bits & ((1 << 64) - 1), bits >> 64)
        if key not in self.classes:
            self.classes.append(key)
        return self.classes.index(key)

    def emit(self, node, skip):
        """A C++ bool expression that matches `node`; `skip` tells whether the
        enclosing rule takes implicit whitespace between elements."""
        if isinstance(node, Lit):
            if node.insensitive:
                return "s.ilit(%s, %d)" % (cpp_string(node.text.lower()), len(node.text.encode()))
            if len(node.text.encode()) == 1:
                return "s.ch(%s)" % cpp_char(node.text)
            return "s.lit(%s, %d)" % (cpp_string(node.text), len(node.text.encode()))
        if isinstance(node, Range):
            return "s.range(%s, %s)" % (cpp_char(node.lo), cpp_char(node.hi))
        if isinstance(node, Any):
            return "s.any()"
        if isinstance(node, Ref):
            return "r_%s(s)" % node.name
        if isinstance(node, Seq):
            joiner = " && s.skip() && " if (skip and not node.tight) else " && "
            inner = joiner.join(self.emit(i, skip) for i in node.items)
            return "s.seq([&] { return %s; })" % inner
        if isinstance(node, Choice):
            cls = self.char_class(node)
            if cls is not None:
                return "s.cls(kClass%d)" % cls
            return "(" + " || ".join(self.emit(a, skip) for a in node.alts) + ")"
        if isinstance(node, Repeat):
            item = self.emit(node.item, skip)
            if node.op == "?":
                return "s.opt([&] { return %s; })" % item
            if not skip and (isinstance(node.item, Range) or (
                    isinstance(node.item, Choice) and self.char_class(node.item) is not None)):
                # A repeated single character never leaves pairs or records;
                # without implicit whitespace between items it is one loop.
                fn = "star_chars" if node.op == "*" else "plus_chars"
                if isinstance(node.item, Range):
                    return "s.%s_range(%s, %s)" % (fn, cpp_char(node.item.lo),
                                                   cpp_char(node.item.hi))
                return "s.%s(kClass%d)" % (fn, self.char_class(node.item))
            fn = {"*": "star", "+": "plus"}[node.op]
            if not skip:
                fn += "_tight"
            return "s.%s([&] { return %s; })" % (fn, item)
        if isinstance(node, Look):
            if node.positive:
                return "s.lookahead(true, [&] { return %s; })" % self.emit(node.item, skip)
            return "s.lookahead(false, [&] { return %s; })" % self.emit(node.item, skip)
        raise GrammarError("unknown node")


CPP_KEYWORDS = {"float", "double", "int", "char", "bool", "union", "struct", "delete", "default",
                "case", "switch", "return", "not", "and", "or", "xor", "new", "this", "true",
                "false", "const", "static", "class", "enum", "auto", "register", "template"}


def cpp_name(name):
    """The enumerator of a rule: its name, with "_" added to a C++ keyword."""
    return name + "_" if name in CPP_KEYWORDS else name


def first_bytes(node, skip=False):
    """The bytes a match of `node` can begin with, when `node` can only fail
    at its start by a terminal mismatch: it begins with terminals (through
    sequences, choices and optional terminals), calls no rule and looks at
    nothing before its first terminal. None when that is not so. `skip` tells
    whether implicit whitespace runs between sequence elements: then an
    absent optional leading element leaves whitespace or a comment before the
    next one, which can begin with any byte the skip consumes."""
    if isinstance(node, Lit):
        b = node.text.encode("utf-8")[0]
        if node.insensitive and chr(b).isalpha():
            return {ord(chr(b).lower()), ord(chr(b).upper())}
        return {b}
    if isinstance(node, Range):
        return set(range(ord(node.lo), ord(node.hi) + 1))
    if isinstance(node, Choice):
        out = set()
        for alt in node.alts:
            f = first_bytes(alt, skip)
            if f is None:
                return None
            out |= f
        return out
    if isinstance(node, Seq):
        acc = set()
        for item in node.items:
            if isinstance(item, Repeat) and item.op in "?*":
                if skip and not node.tight:
                    return None
                f = first_bytes(item.item, skip)
                if f is None:
                    return None
                acc |= f
                continue
            f = first_bytes(item, skip)
            if f is None:
                return None
            return acc | f
        return None
    if isinstance(node, Repeat) and node.op == "+":
        return first_bytes(node.item, skip)
    return None


def emit_header(rules, out):
    names = [r[0] for r in rules]
    kinds = {"normal": "kNormal", "silent": "kSilent", "atomic": "kAtomic",
             "compound": "kCompound"}
    lines = []
    lines.append("// Generated by gen_grammar.py from ruvo.peg. Do not edit.")
    lines.append("#pragma once")
    lines.append("")
    lines.append("#include <cstddef>")
    lines.append("#include <cstdint>")
    lines.append("#include <string_view>")
    lines.append("")
    lines.append("namespace ruvo::parser {")
    lines.append("")
    lines.append("// The grammar's rules in their fixed order; parse errors sort by it.")
    lines.append("enum class Rule : uint8_t {")
    for i, n in enumerate(names):
        lines.append("  %s = %d," % (cpp_name(n), i))
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr std::size_t kRuleCount = %d;" % len(names))
    lines.append("")
    lines.append("enum class RuleKind : uint8_t { kNormal, kSilent, kAtomic, kCompound };")
    lines.append("")
    lines.append("inline constexpr std::string_view kRuleNames[kRuleCount] = {")
    for n in names:
        lines.append('    "%s",' % n)
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr RuleKind kRuleKinds[kRuleCount] = {")
    for r in rules:
        lines.append("    RuleKind::%s," % kinds[r[1]])
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr std::string_view rule_name(Rule r) {")
    lines.append("  return kRuleNames[static_cast<std::size_t>(r)];")
    lines.append("}")
    lines.append("")
    lines.append("}  // namespace ruvo::parser")
    out.write("\n".join(lines) + "\n")


# The implicit skip is built into the runtime (State::skip) as a fast loop
# over exactly these two rules' bodies.
SKIP_RULES = {
    "WHITESPACE": Choice([Lit(" ", False), Lit("\t", False), Lit("\n", False), Lit("\r", False)]),
    "COMMENT": Seq([Lit("//", False), Repeat(Seq([Look(Lit("\n", False), False), Any()]), "*")]),
}


def same_node(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, Lit):
        return a.text == b.text and a.insensitive == b.insensitive
    if isinstance(a, Range):
        return a.lo == b.lo and a.hi == b.hi
    if isinstance(a, Ref):
        return a.name == b.name
    if isinstance(a, (Repeat,)) and a.op != b.op:
        return False
    if isinstance(a, Look) and a.positive != b.positive:
        return False
    if isinstance(a, Seq) and a.tight != b.tight:
        return False
    ca, cb = children(a), children(b)
    return len(ca) == len(cb) and all(same_node(x, y) for x, y in zip(ca, cb))


def leading_rule(node):
    """The rule that `node` calls first, before anything else can fail."""
    if isinstance(node, Ref):
        return node.name
    if isinstance(node, Seq) and isinstance(node.items[0], Ref):
        return node.items[0].name
    return None


def emit_source(rules, header_name, out):
    em = Emitter()
    bodies = []
    kinds = dict((r[0], r[1]) for r in rules)
    nodes = dict((r[0], r[2]) for r in rules)
    for name, kind, node in rules:
        if name in SKIP_RULES:
            # Silent and run atomically: they leave no pairs and no records,
            # so the runtime's native skip loop stands in for them.
            continue
        skips = ("normal", "silent")
        first = first_bytes(node, kind in skips)
        guard = ""
        lead = leading_rule(node)
        # Only for a normal rule: inside an atomic one the lead would run in
        # atomic mode and record nothing, while the rule itself would.
        if first is None and kind == "normal" and lead is not None and kinds[lead] != "silent" \
                and first_bytes(nodes[lead], kinds[lead] in skips) is not None:
            # The rule begins with a rule that fails at once at any other
            # byte; that failure, recorded alone, then stands for this rule.
            first = first_bytes(nodes[lead], kinds[lead] in skips)
            delegate = "[&] { return r_%s(s); }, " % lead
        else:
            delegate = ""
        if first is not None and all(b < 128 for b in first) and kind != "silent":
            bits = 0
            for b in first:
                bits |= 1 << b
            key = (bits & ((1 << 64) - 1), bits >> 64)
            if key not in em.classes:
                em.classes.append(key)
            guard = "kClass%d, %s" % (em.classes.index(key), delegate)
        if name == "EOI":
            body = "return s.rule(Rule::EOI, [&] { return s.eoi(); });"
        elif kind == "silent":
            body = "return %s;" % em.emit(node, True)
        elif kind == "normal" and name in REPLAY_RULES:
            body = "return s.replay_rule(Rule::%s, [&] { return %s; });" % (
                cpp_name(name), em.emit(node, True))
        elif kind == "normal" and name == NUMBER_LIST_RULE:
            body = "return s.number_list() || s.rule(Rule::%s, %s[&] { return %s; });" % (
                cpp_name(name), guard, em.emit(node, True))
        elif kind == "normal":
            body = "return s.rule(Rule::%s, %s[&] { return %s; });" % (
                cpp_name(name), guard, em.emit(node, True))
        elif kind == "atomic":
            body = ("return s.rule(Rule::%s, %s[&] { return s.atomic(Atomicity::kAtomic, [&] { "
                    "return %s; }); });" % (cpp_name(name), guard, em.emit(node, False)))
        else:
            body = ("return s.rule(Rule::%s, %s[&] { return s.atomic(Atomicity::kCompound, [&] { "
                    "return %s; }); });" % (cpp_name(name), guard, em.emit(node, False)))
        bodies.append((name, body))

    w = out.write
    w("// Generated by gen_grammar.py from ruvo.peg. Do not edit.\n")
    w("// clang-format off\n")
    w('#include "%s"\n' % header_name)
    w('#include "parser/peg_runtime.h"\n\n')
    w("namespace ruvo::parser::grammar {\n\n")
    w("using S = State;\n\n")
    for i, (lo, hi) in enumerate(em.classes):
        w("static constexpr CharClass kClass%d{0x%016xULL, 0x%016xULL};\n" % (i, lo, hi))
    w("\n")
    for name, _ in bodies:
        w("bool r_%s(S& s);\n" % name)
    w("\n")
    for name, body in bodies:
        w("bool r_%s(S& s) {\n  %s\n}\n\n" % (name, body))
    w("}  // namespace ruvo::parser::grammar\n\n")
    w("namespace ruvo::parser {\n\n")
    w("bool run_rule(Rule rule, State& s) {\n")
    w("  switch (rule) {\n")
    for name, _ in bodies:
        w("    case Rule::%s: return grammar::r_%s(s);\n" % (cpp_name(name), name))
    w("    default: return false;\n")
    w("  }\n}\n\n")
    w("}  // namespace ruvo::parser\n")


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    grammar, out_header, out_source = argv[1:]
    try:
        rules = read_grammar(grammar)
        check(rules)
        by_name = dict((r[0], (r[1], r[2])) for r in rules)
        for name, body in SKIP_RULES.items():
            kind, node = by_name[name]
            if kind != "silent" or not same_node(node, body):
                raise GrammarError("%s must be the silent rule the runtime's skip implements"
                                   % name)
    except GrammarError as e:
        sys.stderr.write("%s: %s\n" % (grammar, e))
        return 1
    import os
    with open(out_header, "w", encoding="utf-8") as f:
        emit_header(rules, f)
    with open(out_source, "w", encoding="utf-8") as f:
        emit_source(rules, os.path.basename(out_header), f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
