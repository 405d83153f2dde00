"""A small, independent model of the condition grammar, used to generate test cases.

The grammar is transcribed rule by rule with parsing-expression combinators (ordered choice,
sequence, repetition, quiet sections and named failures), without the factoring and the
hand-written loops of the C++ parser: each comparison alternative reads its left expression
again, operators are plain repetitions, and failures are recorded by the combinators.

`parse(text)` gives the debug text of the tree, or the error text, exactly as the C++ parser
prints them. Numbers whose value does not fit are reported like the C++ parser does for
integers; decimals that the generator never produces (over 20 digits, exponents beyond 10)
raise `Unsupported`.
"""

from decimal import Decimal as _D


class Unsupported(Exception):
    pass


class Refused(Exception):
    def __init__(self, pos, reason):
        super().__init__(reason)
        self.pos = pos
        self.reason = reason


class State:
    def __init__(self, text):
        self.text = text
        self.max_pos = 0
        self.reparsing = False
        self.expected = set()
        self.quiet = 0

    def fail(self, pos, name):
        if self.quiet:
            return
        if not self.reparsing:
            self.max_pos = max(self.max_pos, pos)
        elif pos == self.max_pos:
            self.expected.add(name)


# ---- combinators: a parser is f(state, pos) -> (value, end) or None ----

def lit(s):
    name = '"' + s + '"'

    def p(st, pos):
        if st.text.startswith(s, pos):
            return s, pos + len(s)
        st.fail(pos, name)
        return None
    return p


def raw(s):
    """A literal that never reports itself (used inside quiet sections for clarity)."""
    def p(st, pos):
        if st.text.startswith(s, pos):
            return s, pos + len(s)
        return None
    return p


def seq(*parts, build=None):
    def p(st, pos):
        values = []
        for part in parts:
            r = part(st, pos)
            if r is None:
                return None
            values.append(r[0])
            pos = r[1]
        return (build(*values) if build else values), pos
    return p


def choice(*alts):
    def p(st, pos):
        for a in alts:
            r = a(st, pos)
            if r is not None:
                return r
        return None
    return p


def opt(part):
    def p(st, pos):
        r = part(st, pos)
        return r if r is not None else (None, pos)
    return p


def star(part):
    def p(st, pos):
        values = []
        while True:
            r = part(st, pos)
            if r is None:
                return values, pos
            values.append(r[0])
            pos = r[1]
    return p


def quiet(part):
    def p(st, pos):
        st.quiet += 1
        try:
            return part(st, pos)
        finally:
            st.quiet -= 1
    return p


def expected(name):
    def p(st, pos):
        st.fail(pos, name)
        return None
    return p


def chars(pred, min_count=0):
    def p(st, pos):
        end = pos
        while end < len(st.text) and pred(st.text[end]):
            end += 1
        if end - pos < min_count:
            return None
        return st.text[pos:end], end
    return p


def lazy(get):
    def p(st, pos):
        return get()(st, pos)
    return p


def mapv(part, fn):
    def p(st, pos):
        r = part(st, pos)
        if r is None:
            return None
        return fn(r[0], st, pos), r[1]
    return p


# ---- the grammar ----

def is_id_start(c):
    return ("a" <= c <= "z") or ("A" <= c <= "Z") or c == "_"


def is_id_char(c):
    return is_id_start(c) or ("0" <= c <= "9")


HEX = set("0123456789abcdefABCDEF")

ws = quiet(chars(lambda c: c in " \t\n"))


def ident_raw(st, pos):
    t = st.text
    if pos < len(t) and is_id_start(t[pos]):
        end = pos + 1
        while end < len(t) and is_id_char(t[end]):
            end += 1
        return t[pos:end], end
    return None


def address_raw(st, pos):
    t = st.text
    if t.startswith("0x", pos) and len(t) >= pos + 42 and all(c in HEX for c in t[pos + 2:pos + 42]):
        return t[pos:pos + 42], pos + 42
    return None


identifier = choice(quiet(ident_raw), expected("identifier"))
component = choice(ident_raw, address_raw)


def components2(st, pos):
    r = component(st, pos)
    if r is None:
        return None
    parts, end = [r[0]], r[1]
    while st.text.startswith(".", end):
        n = component(st, end + 1)
        if n is None:
            break
        parts.append(n[0])
        end = n[1]
    if len(parts) < 2:
        return None
    return ".".join(parts), end


def quoted(st, pos):
    t = st.text
    if t.startswith('"', pos):
        close = t.find('"', pos + 1)
        if close >= 0:
            return t[pos + 1:close], close + 1
    return None


value = choice(quoted, ident_raw)
named_option = seq(ident_raw, ws, raw("="), ws, value, build=lambda n, _a, _e, _b, v: (("Named", n), v))
positional_option = mapv(value, lambda v, st, pos: (("Positional",), v))
option = choice(quiet(choice(named_option, positional_option)), expected("metric option"))
separator = choice(quiet(raw(",")), expected("option separator ','"))
end_of_option = choice(quiet(raw("}")), expected("end of option '}'"))
option_list = seq(option, star(seq(ws, separator, ws, option, build=lambda _a, _s, _b, o: o)),
                  build=lambda first, rest: [first] + rest)
option_block = choice(
    seq(lit(":{"), ws, opt(option_list), ws, end_of_option, build=lambda _o, _a, opts, _b, _c: opts or []),
    expected("metric options"))


def metric_reference(st, pos):
    start = pos + 1 if st.text.startswith("@", pos) else pos
    r = choice(quiet(components2), expected("composed identifier"))(st, start)
    if r is None:
        return None
    name, end = r
    o = opt(option_block)(st, end)
    options = o[0] or []
    return ("Raw", name, options, start), o[1]


def refuse_integer(digits, pos):
    if int(digits) > 2 ** 63 - 1:
        raise Refused(pos, "while parsing integer number '%s': number too large to fit in target type" % digits)


def integer_raw(st, pos):
    t = st.text
    if t.startswith("0", pos):
        end = pos + 1
    elif pos < len(t) and "1" <= t[pos] <= "9":
        end = pos + 1
        while end < len(t) and t[end].isdigit() and t[end] in "0123456789":
            end += 1
    else:
        return None
    refuse_integer(t[pos:end], pos)
    return int(t[pos:end]), end


integer = choice(quiet(integer_raw), expected("integer"))
relative_integer = seq(opt(choice(raw("+"), raw("-"))), integer_raw)
digits = chars(lambda c: c in "0123456789")
float_body = seq(relative_integer, opt(seq(raw("."), digits)),
                 opt(seq(choice(raw("e"), raw("E")), relative_integer)))


def float_rule(st, pos):
    st.quiet += 1
    try:
        r = float_body(st, pos)
    finally:
        st.quiet -= 1
    if r is None:
        st.fail(pos, "float")
        return None
    text = st.text[pos:r[1]]
    return decimal_text(text, pos), r[1]


def decimal_text(text, pos):
    """The display text of the decimal a float text gives (digits of the scale kept)."""
    if "e" in text or "E" in text:
        i = max(text.find("e"), text.find("E"))
        base, exp = text[:i], int(text[i + 1:])
    else:
        base, exp = text, None
    neg = base.startswith("-")
    body = base.lstrip("+-")
    whole, _, frac = body.partition(".")
    mantissa = int(whole + frac)
    scale = len(frac)
    if len(whole + frac) > 20 or (exp is not None and abs(exp) > 10):
        raise Unsupported(text)
    if mantissa == 0:
        neg = False
    if exp is not None:
        if exp < 0:
            scale += -exp
        elif exp <= scale:
            scale -= exp
        else:
            if mantissa == 0:
                return "0"
            mantissa *= 10 ** (exp - scale)
            scale = 0
    if scale > 28 or mantissa >= 2 ** 96:
        raise Unsupported(text)
    digits_ = str(mantissa).rjust(scale + 1, "0")
    out = digits_[:len(digits_) - scale] + ("." + digits_[len(digits_) - scale:] if scale else "")
    return ("-" if neg else "") + out


# Bounds
UNITS = [("weeks(", "Weeks"), ("days(", "Days"), ("hours(", "Hours"), ("minutes(", "Minutes")]
unit = choice(*[mapv(lit(u), lambda _v, st, pos, n=n: n) for u, n in UNITS])
bound = choice(
    mapv(lit("last_update"), lambda *_: ("LastUpdate",)),
    mapv(lit("t=t-1/365"), lambda *_: ("Delayed", "Days", 1)),
    seq(lit("t=t-"), ws, unit, ws, integer, ws, lit(")"), build=lambda _t, _a, u, _b, n, _c, _d: ("Delayed", u, n)),
    seq(lit("t="), ws, lazy(lambda: float_rule), build=lambda _t, _a, f: ("Exact", f)),
    mapv(lit("t"), lambda *_: ("Now",)),
)

expression = lazy(lambda: sum_rule)


def left_assoc(operand, ops):
    def p(st, pos):
        r = operand(st, pos)
        if r is None:
            return None
        left, pos = r
        while True:
            step = seq(ws, choice(*[mapv(lit(o), lambda _v, st, p, k=k: k) for o, k in ops]), ws, operand,
                       build=lambda _a, k, _b, right: (k, right))(st, pos)
            if step is None:
                return left, pos
            (k, right), pos = step
            left = (k, left, right)
    return p


def power_rule(st, pos):
    r = primary(st, pos)
    if r is None:
        return None
    base, end = r
    step = seq(ws, choice(lit("**"), lit("^")), ws, power_rule, build=lambda _a, _o, _b, e: e)(st, end)
    if step is None:
        return base, end
    return ("Pow", base, step[0]), step[1]


product_rule = left_assoc(power_rule, [("*", "Mul"), ("/", "Div")])
sum_rule = left_assoc(product_rule, [("+", "Add"), ("-", "Sub")])

aggregation = seq(identifier, ws, lit("of"), ws, metric_reference, ws, lit("between"), ws, bound, ws, lit("and"),
                  ws, bound,
                  build=lambda f, _a, _o, _b, m, _c, _bw, _d, b1, _e, _an, _f, b2: ("Aggregation", f, m, b1, b2))
arguments = opt(seq(ws, expression, ws, star(seq(lit(","), ws, expression, ws, build=lambda _c, _a, e, _b: e)),
                    build=lambda _a, first, _b, rest: [first] + rest))
call = seq(identifier, ws, lit("("), arguments, lit(")"), build=lambda f, _a, _o, args, _c: ("Call", f, args or []))
plain_identifier = mapv(identifier, lambda name, st, pos: ("Raw", name, [], pos))
primary = choice(
    seq(lit("("), ws, expression, ws, lit(")"), build=lambda _o, _a, e, _b, _c: e),
    aggregation,
    call,
    mapv(metric_reference, lambda m, st, pos: ("Id", m)),
    mapv(plain_identifier, lambda m, st, pos: ("Id", m)),
    mapv(float_rule, lambda f, st, pos: ("Literal", f)),
    expected("expression"),
)

condition = lazy(lambda: or_rule)


def comparison(op, kind):
    return seq(ws, expression, ws, lit(op), ws, expression, ws, build=lambda _a, l, _b, _o, _c, r, _d: (kind, l, r))


atom = lazy(lambda: atom_rule)
atom_rule = choice(
    comparison("=", "Eq"), comparison("<", "Lt"), comparison("<=", "Le"), comparison(">", "Gt"),
    comparison(">=", "Ge"),
    seq(choice(lit("NOT"), lit("not")), ws, atom, build=lambda _n, _a, x: ("Not", x)),
    seq(lit("("), ws, condition, ws, lit(")"), build=lambda _o, _a, c, _b, _c: c),
    mapv(lit("true"), lambda *_: ("Bool", True)),
    mapv(lit("false"), lambda *_: ("Bool", False)),
)
and_rule = left_assoc(atom, [("AND", "And"), ("and", "And")])
or_rule = left_assoc(and_rule, [("OR", "Or"), ("or", "Or")])


def whole(st):
    r = seq(ws, condition, ws)(st, 0)
    if r is None:
        return None
    tree, end = r[0][1], r[1]
    if end != len(st.text):
        st.fail(end, "EOF")
        return None
    return tree


# ---- output ----

def escape(s):
    s = s.encode("latin-1").decode("utf-8")  # the parser reads one character per byte
    out = []
    for ch in s:
        c = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\0":
            out.append("\\0")
        elif c < 0x20 or c == 0x7F or 0x80 <= c <= 0x9F:
            out.append("\\u{%x}" % c)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def show_raw(r):
    _, name, options, position = r
    opts = []
    for (oname, value) in options:
        n = "Positional" if oname[0] == "Positional" else "Named(%s)" % escape(oname[1])
        opts.append("(%s, String(%s))" % (n, escape(value)))
    return 'Unchecked(RawIdentifier { name: %s, options: [%s], position: %d })' % (
        escape(name), ", ".join(opts), position)


def show_bound(b):
    if b[0] == "LastUpdate":
        return "LastUpdate"
    if b[0] == "Now":
        return "CurrentTime"
    if b[0] == "Delayed":
        return "DelayedCurrentTime(%s(%d))" % (b[1], b[2])
    return "ExactTime(Normal(%s))" % b[1]


def show_num(e):
    k = e[0]
    if k == "Literal":
        return "Literal(Normal(%s))" % e[1]
    if k == "Id":
        return "Identifier(%s)" % show_raw(e[1])
    if k == "Call":
        return "Call(%s, [%s])" % (escape(e[1]), ", ".join(show_num(a) for a in e[2]))
    if k == "Aggregation":
        return "Aggregation(%s, Identifier(%s), Window { begin: %s, end: %s })" % (
            escape(e[1]), show_raw(e[2]), show_bound(e[3]), show_bound(e[4]))
    return "%s(%s, %s)" % (k, show_num(e[1]), show_num(e[2]))


def show_bool(b):
    k = b[0]
    if k == "Bool":
        return "Literal(%s)" % ("true" if b[1] else "false")
    if k == "Not":
        return "Not(%s)" % show_bool(b[1])
    if k in ("And", "Or"):
        return "%s(%s, %s)" % (k, show_bool(b[1]), show_bool(b[2]))
    return "%s(%s, %s)" % (k, show_num(b[1]), show_num(b[2]))


def location(text, pos):
    before = text.encode()[:pos].decode()
    line = before.count("\n") + 1
    col = len(before) - (before.rfind("\n") + 1) + 1
    return "error at %d:%d: " % (line, col)


def parse(text):
    """The C++ parser's output for `text`: the tree's debug text or the error text.
    Positions are byte offsets, as in the C++ parser."""
    st = State(text.encode().decode("latin-1"))  # one character per byte
    try:
        tree = whole(st)
        if tree is not None:
            return show_bool(tree)
        st.reparsing = True
        st.expected = set()
        tree = whole(st)
        assert tree is None
    except Refused as r:
        return location(text, r.pos) + r.reason
    names = sorted(st.expected)
    if not names:
        exp = "<unreported>"
    elif len(names) == 1:
        exp = names[0]
    else:
        exp = "one of " + ", ".join(names)
    return location(text, st.max_pos) + "expected " + exp

