"""kivgen_value: code generation of value types, bounded integers, flag sets and constants holders.

Used by kivgen.py; see its docstring for the schema language. This module adds to it:

  Type options (value, bounded, flags)
    check             the type has invariants beyond its attributes' own: the generated code calls
                      the hand-written `void kivCheck() const` after the constructor and the
                      parser have stored the attributes
    range=<lo>:<hi>   bounded integers: the constants naming the bounds of `value`; the check is
                      generated, and left out when the storage width already enforces the bounds
    less=hook         the order is hand-written: operator< is declared (a friend taking both values)
                      and defined in the unit's source; the type counts as ordered
    layout=<bytes>    a shared-memory layout: the class is packed to 4-byte alignment (a 64-bit
                      number may sit at a 4-byte boundary: it is then held as Kiv::Unaligned<T>,
                      copied bytewise, never loaded misaligned), and its size and the offset of
                      every stored attribute (option at=<offset> on each; a podarray's is its count's)
                      are pinned by static_asserts; the value is trivially copyable, or, holding
                      a podarray, standard layout and trivially destructible; such a value
                      declares kivBytewiseCopyable (its bytes are its whole state: the table
                      engine copies it as raw bytes, its own copy copies the used part only)
    logcheck          the attribute-log reader also runs the type's check (a flag set refuses a
                      word above its universal set, a bounded integer a value out of bounds)
    ctors=<sig>[;<sig>...]
                      further hand-written constructors, each a comma-separated list of
                      <name>:<Type> parameters (RouterId's IS-IS constructors)
    defaultctor       the default constructor is hand-written (a default value that is not the
                      members' defaults: an array that starts filled)
    arith             bounded integers: operator+ and operator+=, the sum refused with the
                      type's range text when above the upper bound; reflection offers the sum
                      (operator 12)
    plus              the type has a hand-written `X operator+(X, X)` (declared after the class,
                      defined in the unit's source); reflection offers it as operator 12
    base=<Type>       a value type derived from a platform value type (VALUE_BASES below; the
                      attribute ids start 0x80 higher per level of derivation, 0x102 under
                      Ulvix::GenericIntfId). It adds no stored attributes: equality, order
                      (with ordered) and hash are its base's, operator! compares with the default
                      value, and it needs text=hook. Its reflection wrapper can be viewed as the
                      type and as each type of its base chain (Kiv::platformView); the type's own
                      reflection answers its own attributes and leaves the inherited ones to the
                      base descriptors.
    ctor=<name>:<Type>[,...]
                      the hand-written constructor that reflection builds the value with, taking
                      the named arguments (of a derived type: inherited attributes, as
                      TunnelTapIntfId(stringValue)); instead of attributes marked ctor
  Attribute options
    static            a function attribute that is a static member (fromLabel, rsvpFec)
    mutating          a function attribute that changes the value (not a const member)
    size=<n>          an array's number of slots
    set               a derived attribute with a hand-written setter <name>Is
    value=<expr>      a constant's value: the constructor arguments of its type (blank-free)
    log=<encoding>    a stored attribute's attribute-log encoding where it is not its type's
                      (Kiv::AttrLogEncoding: s32, checkedValue ...)
    hook              on a mutable attribute: its setter is hand-written (checks)
    at=<offset>       a stored attribute's byte offset in a type with layout=
    pad=<bytes>       in a type with layout=: that many padding bytes follow the attribute
                      (kivPad<Attr>_). Every value built holds them zero, so slot images are
                      deterministic; no operation reads them (equality, order, hash, text and
                      the codec skip them), and their offset is pinned too
    index=<Type>      a podarray's position type (a bounded integer, or an unsigned integer)
    hook              (also) on a set: the hand-written check kiv_handle<Attr>(member) runs
                      before a member enters and after one has left

  Count-based arrays and sets beside ordinary attributes
    podarray "<id> <name> <Element> podarray index=<Type> size=<N>": a Kivo::PodArray<Element,
            Type, N> stored in declaration order (its count, then room for N elements), with
            <name>(i), <name>Is(i, e), <name>Del(i), <name>Del(iterator), <name>DelAll(),
            <name>Size(), <name>IsUsed(i), <name>Iterator() and kiv<Name>Array(); equality
            compares the count and the used elements; the text form lists the used elements
            ("[a, b]"). Descriptor flags 0x384106ff; reflection by position (count and size
            figure: the count; contains: the position is used), iteration over the used part.
    set     "<id> <name> <Member> set [hook]": the members held by value in a Kiv::HashMap2018
            keyed by the whole member (its hash() and ==), node class Kiv<Name>; with
            <name>Is(m) (an equal member already there: nothing happens), <name>Del(m) (whether
            one was removed), <name>DelAll(), <name>Has(m), <name>Size() and iterators; equality
            is the sets' equality; the text form is "None". Reflection: membership, insertion
            (the value must be true), removal, size, iteration with the member as key.
  A type holding an array, a podarray, a set or a collection has no parser: construction from
  text raises Kiv::RangeException "No String constructor for <Type> - has collection".
  A type without a hash (hash=none, not a flag set) refuses the reflection's hash with
  Kiv::GenericIfImpl::throwUnhashableException.

What is generated for a type X (all in X's namespace):
  - the class with its stored attributes as private members, in declaration order (so the record
    layout is the declaration order), their defaults, the constructor from the attributes marked
    ctor (hand-written when a ctorparam takes part), the parser constructor
    X(Kiv::String::IteratorConst& cursor, Kiv::String::IteratorConst end) (text=hook: it takes the
    hand-written sequenceToValue's result; a constants holder reads nothing; a collection type
    raises), the attribute-log reader constructor X(Kiv::NboAttrLog::In*, Kiv::StreamBogon) of
    codec types and constants holders (the codec's readInto, which read<X> reaches through the
    constructor), accessors, setters of the mutable attributes, constants as static accessors, declarations of the hand-written derived
    attributes and functions;
  - operator==, operator< (ordered types), operator! and hash() (hash=generated) as one-line calls
    into Kiv::ValueType (platform/Kiv/ValueType.h), which holds the algorithms once;
  - kivFields() (the stored attributes for those algorithms) and kivAttrLogFields (the fields of
    the attribute-log codec with their encodings, as data);
  - valueToStrep, sequenceToValue and operator<< (declared only for text=hook);
  - the descriptor X::_kivType with its attribute and constructor-argument tables;
  - the reflection class _kiv_<Ns>_X (in the generated source, private to the library): its
    GenericIf_ wrapper and genericIfAttributeOp / genericIfFromCtorArgs, one case per attribute
    calling Kiv::ValueReflection (platform/Kiv/GenericIfValue.h).

Kinds:
  value      the attributes as declared; one stored attribute prints and parses as that
             attribute alone, two or more in the wrapped form "Value('<type>', ** {...})".
  bounded    one stored `value` and its bound constants (range=); the check is generated.
  flags      one stored U32 `value`; every mutable bool attribute is a flag, bit 0 first; the
             constants <flag>_, kivUniversal and kivEmpty are computed when they carry no value=.
             One flag prints as its bool, several in the wrapped form over the flags. The
             operators | & ^ - (without) ~ (complement within the flags) check their result.
  constants  constants only: equal to each other, the empty text; with codec, an empty
             attribute-log form (the reader reads nothing, the writer writes nothing).
  An array attribute (kind array, key=<index type>, size=<n>, the attribute's type the slot's) is
  a stored std::array of n slots, an empty slot holding the slot type's default, with
  <attr>(idx), <attr>Is(idx, v) (an equal slot changes nothing), <attr>Del(idx) (returns what the
  slot held), <attr>Del(iterator), <attr>DelAll(), <attr>IteratorConst() and
  <attr>IteratorConst(idx) (every slot from 0 or from idx upward, empty ones included:
  Kiv::ValueType::ArraySlotIterator), <attr>Capacity(), <attr>ValidIndex(idx) and a change counter
  <attr>ChangeCount() that counts every store that changed a slot and every delete (it takes no
  part in equality, text or the attribute log). An index outside the slots is refused with the
  index type's range error (its kivCheck). With hook, the hand-written function attribute
  handle<Attr>(idx: U8) runs before a store changes a slot and before a delete empties a
  non-empty one, so a refusal changes nothing; the attribute-log reader then stores each slot
  read through <attr>Is (kivAttrLogRead). An array prints as "[" the slots ", "-separated "]";
  a type holding one has no parser ("No String constructor for <Type> - has collection").
  A value type may instead hold one collection attribute (key=<Type>, the attribute's type the
  member's value): a Kiv::RbTreeMap over the nested node class Kiv<Attr>, with the collection
  operations <attr>(key), <attr>Is, <attr>Inc, <attr>Del, <attr>DelAll, <attr>Size,
  <attr>Contains and iterators; it prints as "None" and has no parser; its hash is hand-written.
"""

KINDS = {"value", "bounded", "flags", "constants"}
TYPE_OPTIONS = {"check": False, "range": True, "ctors": True, "less": True, "logcheck": False,
                "layout": True, "defaultctor": False, "arith": False, "base": True, "ctor": True,
                "plus": False}
ATTR_OPTIONS = {"static": False, "set": False, "value": True, "log": True, "at": True,
                "mutating": False, "size": True, "index": True, "pad": True}
LOG_ENCODINGS = {"u8", "u32", "s32", "u64", "boolean", "string", "label", "platform", "value",
                 "checkedValue", "array"}

BUILTINS = {"bool", "U8", "U16", "U32", "U64", "S8", "S16", "S32", "S64", "double",
            "Kiv::String", "Kiv::Name", "Kiv::RawPtr", "Kiv::RawPtrConst"}
UNSIGNED_MAX = {"U8": 0xFF, "U16": 0xFFFF, "U32": 0xFFFFFFFF, "U64": 0xFFFFFFFFFFFFFFFF}

# Platform value types: header, attribute-log encoding, passed by value.
PLATFORM = {
    "Ulvix::MplsLabel": ("Ulvix/MplsLabel.h", "label", True),
    "Ulvix::MplsLabelAction": ("Ulvix/MplsLabel.h", "u32", True),
    "Ulvix::IpAddr": ("Ulvix/IpAddr.h", "platform", True),
    "Ulvix::IpGenAddr": ("Ulvix/IpAddr.h", "platform", False),
    "Ulvix::IpGenPrefix": ("Ulvix/IpAddr.h", "platform", False),
    "Ulvix::IntfId": ("Ulvix/IntfId.h", "platform", False),
    "Ulvix::EthAddr": ("Ulvix/EthAddr.h", "platform", False),
    "Glima::Fib::FecId": ("Glima/Fib/FecId.h", "platform", True),
    "Ulvix::MplsLabelOperation": ("Ulvix/MplsLabelOperation.h", "platform", False),
    "L3::VrfName": ("L3/VrfName.h", "platform", False),
    "Bridging::VlanId": ("Bridging/VlanId.h", "platform", True),
    "Bridging::VlanIdOrNone": ("Bridging/VlanId.h", "platform", True),
    "Ulvix::BoundedMplsLabelStack": ("Ulvix/BoundedMplsLabelStack.h", "platform", False),
    "Ulvix::NetU32": ("Ulvix/NetInt.h", "platform", True),
    "Ulvix::NetU16": ("Ulvix/NetInt.h", "platform", True),
    "Pseudowire::PseudowireType": ("Pseudowire/PseudowireType.h", "u32", True),
    "Routing::Isis::SystemId": ("Routing/Isis/SystemId.h", "platform", False),
    "Routing::Rib::ViaSetKey": ("Routing/Rib/ViaSetKey.h", None, False),
    "Routing::Fib::RouteType": ("Routing/Fib/RouteType.h", None, True),
    "Routing::MetricPref": ("Routing/MetricPref.h", None, False),
    "Vrf::VrfIdMap::VrfId": ("Vrf/VrfIdMap/VrfId.h", None, True),
    "Omb::DumpContext": ("Omb/Dump.h", None, False),
    "KivGlima::MountInfo": ("KivGlima/MountInfo.h", None, False),
    "KivGlima::KivGlimaType": ("KivGlima/MountInfo.h", None, True),
}
# Platform value types a declared value type may derive from (base=): the header, and the level of
# derivation the platform type stands at (Ulvix::IntfId 0, its generic view 1), so that a type
# derived from it takes attribute ids from 2 + 0x80 * (level + 1).
VALUE_BASES = {"Ulvix::GenericIntfId": ("Ulvix/IntfId.h", 1)}
VALUE_FIRST_ID = 2
DERIVATION_ID_STEP = 0x80


def first_value_id(t):
    """The first attribute id of a value kind: 2, or one level up per level of its base."""
    base = t.options.get("base")
    if not base:
        return VALUE_FIRST_ID
    if t.kind != "value" or base not in VALUE_BASES:
        raise t.where.error("%s: base=%s: a value type derives only from a platform value type "
                            "of VALUE_BASES in tools/kivgen_value.py (%s)"
                            % (t.name, base, ", ".join(sorted(VALUE_BASES))))
    return VALUE_FIRST_ID + DERIVATION_ID_STEP * (VALUE_BASES[base][1] + 1)


BUILTIN_ENCODING = {"bool": "boolean", "U8": "u8", "U32": "u32", "S32": "s32", "U64": "u64",
                    "Kiv::String": "string", "Kiv::Name": "string"}

# Attribute flag words (Kiv::ValueAttr in platform/Kiv/ValueType.h).
# Platform value types with reflection descriptors (Kiv::PlatformType<T>::_kivType).
REFLECTED_PLATFORM = {"Ulvix::MplsLabel", "Ulvix::MplsLabelAction", "Ulvix::IpGenAddr",
                      "Ulvix::IpGenPrefix", "Ulvix::IntfId", "Ulvix::BoundedMplsLabelStack",
                      "Ulvix::NetU32", "Ulvix::NetU16", "Pseudowire::PseudowireType",
                      "Routing::Isis::SystemId", "Glima::Fib::FecId", "Routing::Rib::ViaSetKey",
                      "Routing::Fib::RouteType", "Routing::MetricPref", "Vrf::VrfIdMap::VrfId",
                      "Ulvix::MplsLabelOperation", "L3::VrfName", "Bridging::VlanId",
                      "Bridging::VlanIdOrNone", "Ulvix::EthAddr", "KivGlima::KivGlimaType",
                      "KivGlima::MountInfo"}

# The framework's descriptor flag words of value attributes.
FLAG_WORD = {"ctorArg": 0x580002ff, "settable": 0x380002ff, "constant": 0x500800ff,
             "derived": 0x500000ff, "array": 0x384106ff, "function": 0x101000ff,
             "collection": 0x380112ff}

_declared = {}


def _err(where, message):
    return where.error(message)


def _base_type(text):
    return text.rstrip("*&").strip()


def _is_enum(type_text):
    t = _declared.get(type_text)
    return t is not None and t.kind == "enum"


def _is_value(type_text):
    t = _declared.get(type_text)
    return t is not None and t.kind in KINDS


def _known(type_text, owner):
    base = _base_type(type_text)
    return (base in BUILTINS or base in PLATFORM or base in _declared or base == owner.name
            or base == "void")


def _by_value(type_text):
    if type_text.endswith("*"):
        return True
    if type_text in BUILTINS:
        return type_text not in ("Kiv::String", "Kiv::Name")
    if _is_enum(type_text):
        return True
    return type_text in PLATFORM and PLATFORM[type_text][2]


# Counted framework objects handed to functions by counted pointer.
COUNTED_PARAMS = {"Omb::DumpContext"}


def _arg_type(type_text):
    """The type a reflection call unwraps an argument into."""
    if type_text in COUNTED_PARAMS:
        return "Kiv::Ptr<%s const>" % type_text
    return type_text


def _param(type_text, name):
    if type_text in COUNTED_PARAMS:
        return "Kiv::Ptr<%s const> const& %s" % (type_text, name)
    if _by_value(type_text):
        return "%s %s" % (type_text, name)
    return "%s const& %s" % (type_text, name)


def _ret(type_text):
    return type_text if _by_value(type_text) or type_text == "void" else type_text


def _parse_params(where, text):
    params = []
    if not text:
        return params
    for item in text.split(","):
        name, colon, type_text = item.partition(":")
        if not colon or not name or not type_text:
            raise _err(where, "parameter '%s' is not <name>:<Type>" % item)
        params.append((name, type_text))
    return params


def _encoding(type_text):
    if type_text.startswith("std::array<"):
        return "array"
    if type_text in BUILTIN_ENCODING:
        return BUILTIN_ENCODING[type_text]
    if _is_enum(type_text):
        return "u32"
    if _is_value(type_text):
        return "value"
    if type_text in PLATFORM and PLATFORM[type_text][1]:
        return PLATFORM[type_text][1]
    return None


def _number(text):
    try:
        return int(text, 0)
    except ValueError:
        return None


def _flags(t):
    return [m for m in t.members if m.kind == "mutable" and m.type == "bool"]


def _stored(t):
    if t.kind == "flags":
        return [m for m in t.members if m.name == "value"]
    return [m for m in t.members if m.kind in ("mutable", "immutable", "array", "podarray", "set")]


def _arrays(t):
    return [m for m in t.members if m.kind == "array"]


def _podarrays(t):
    return [m for m in t.members if m.kind == "podarray"]


def _sets(t):
    return [m for m in t.members if m.kind == "set"]


def _holds_collection(t):
    """Whether the type's text form holds a collection (so it has no parser)."""
    return any(m.kind in ("collection", "array", "podarray", "set") for m in t.members)


def _iterable(t):
    return [m for m in t.members if m.kind in ("collection", "array", "podarray", "set")]


def _array_handler(m):
    return "handle" + _cap(m.name)


def _ctor_args(t):
    return [m for m in t.members if "ctor" in m.options]


def _ctor_params(t):
    """The (name, type) arguments reflection builds the value from: ctor=, else the attributes
    marked ctor."""
    if "ctor" in t.options:
        return _parse_params(t.where, t.options["ctor"])
    return [(m.name, m.type) for m in _ctor_args(t)]


def _ctor_is_hook(t):
    return any(m.kind == "ctorparam" for m in _ctor_args(t))


def _bounds(t):
    lo, _, hi = t.options["range"].partition(":")
    consts = {m.name: m for m in t.members if m.kind == "constant"}
    return consts[lo], consts[hi]


def _universal(t):
    return (1 << len(_flags(t))) - 1


def _collection(t):
    colls = [m for m in t.members if m.kind == "collection"]
    return colls[0] if colls else None


def _flag_constant(t, m):
    """The generated value of a flag set's own constants, or None."""
    flags = _flags(t)
    if m.name == "kivUniversal":
        return (1 << len(flags)) - 1
    if m.name == "kivEmpty":
        return 0
    for i, f in enumerate(flags):
        if m.name == f.name + "_":
            return 1 << i
    return None


def check(declared):
    """Semantic checks of the value kinds; keeps the declarations for the emitters."""
    _declared.clear()
    _declared.update(declared)
    for t in declared.values():
        if t.kind in KINDS and "less" in t.options and t.options["less"] != "hook":
            raise _err(t.where, "%s: less=hook is the only form of a hand-written order" % t.name)
        if t.kind in KINDS and "layout" in t.options:
            for m in _stored(t):
                if "at" not in m.options:
                    raise _err(m.where, "%s: %s needs at=<offset> in a type with layout="
                               % (t.name, m.name))
        for m in t.members:
            if "pad" in m.options and ("layout" not in t.options or m not in _stored(t)
                                       or not m.options["pad"].isdigit()
                                       or int(m.options["pad"]) == 0):
                raise _err(m.where, "%s: pad=<bytes> belongs on a stored attribute of a type "
                           "with layout=" % t.name)
        if t.kind not in KINDS:
            continue
        if t.options.get("plus") and t.options.get("arith"):
            raise _err(t.where, "%s: arith generates operator+; plus declares a hand-written one"
                       % t.name)
        if "ctor" in t.options:
            if _ctor_args(t):
                raise _err(t.where, "%s: ctor= replaces the attributes marked ctor; give one of "
                           "them" % t.name)
            for n, pt in _parse_params(t.where, t.options["ctor"]):
                if not _known(pt, t):
                    raise _err(t.where, "%s: unknown type '%s' of the constructor argument %s"
                               % (t.name, pt, n))
        if "base" in t.options:
            for opt in ("hash", "codec", "layout"):
                if opt in t.options:
                    raise _err(t.where, "%s: a type derived from %s keeps its base's hash, has "
                               "no attribute-log codec and no layout (%s=)"
                               % (t.name, t.options["base"], opt))
            if t.options.get("text") != "hook":
                raise _err(t.where, "%s: a type derived from %s needs text=hook"
                           % (t.name, t.options["base"]))
            if _stored(t) or _collection(t):
                raise _err(t.where, "%s: a type derived from %s adds no stored attributes"
                           % (t.name, t.options["base"]))
        for m in t.members:
            if not _known(m.type, t):
                raise _err(m.where, "%s: unknown type '%s' of %s (declare it, or add it to "
                           "PLATFORM in tools/kivgen_value.py)" % (t.name, m.type, m.name))
            if m.kind == "constant" and "value" not in m.options and \
                    not (t.kind == "flags" and _flag_constant(t, m) is not None):
                raise _err(m.where, "%s: constant %s needs value=<expr>" % (t.name, m.name))
            if "log" in m.options and m.options["log"] not in LOG_ENCODINGS:
                raise _err(m.where, "%s: log=%s: the encoding must be one of %s"
                           % (t.name, m.options["log"], ", ".join(sorted(LOG_ENCODINGS))))
            if m.kind == "array":
                size = _number(m.options.get("size", ""))
                if "key" not in m.options or not size or size < 1:
                    raise _err(m.where, "%s: array %s needs key=<index type> and size=<n>"
                               % (t.name, m.name))
                if _encoding(m.type) is None:
                    raise _err(m.where, "%s: no attribute-log encoding for %s" % (t.name, m.type))
                if "hook" in m.options and not any(
                        x.kind == "function" and x.name == _array_handler(m) and "mutating" in x.options
                        and _parse_params(x.where, x.options.get("params", "")) == [("idx", "U8")]
                        for x in t.members):
                    raise _err(m.where, "%s: array %s with hook needs the function attribute %s with "
                               "params=idx:U8 and mutating" % (t.name, m.name, _array_handler(m)))
                continue
            if m.kind in ("mutable", "immutable") and _encoding(m.type) is None and \
                    "log" not in m.options and t.options.get("codec"):
                raise _err(m.where, "%s: no attribute-log encoding for %s" % (t.name, m.type))
            if "ctor" in m.options and m.kind not in ("mutable", "immutable", "ctorparam"):
                raise _err(m.where, "%s: %s is a %s and cannot be a constructor argument"
                           % (t.name, m.name, m.kind))
            if m.kind == "collection":
                if _collection(t) is not m or _stored(t):
                    raise _err(m.where, "%s: a value type holds one collection and nothing "
                               "else" % t.name)
                if not _known(m.options["key"], t):
                    raise _err(m.where, "%s: unknown key type '%s'" % (t.name, m.options["key"]))
                if t.options.get("text") == "hook" or t.options.get("hash") == "generated":
                    raise _err(m.where, "%s: a collection type has the text \"None\" and a "
                               "hand-written hash" % t.name)
            if m.kind == "podarray":
                if "index" not in m.options or "size" not in m.options:
                    raise _err(m.where, "%s: podarray %s needs index=<Type> and size=<N>"
                               % (t.name, m.name))
                if not _known(m.options["index"], t):
                    raise _err(m.where, "%s: unknown index type '%s'" % (t.name, m.options["index"]))
                if _number(m.options["size"]) is None or _number(m.options["size"]) < 1:
                    raise _err(m.where, "%s: podarray %s: size=%s is no capacity"
                               % (t.name, m.name, m.options["size"]))
            if m.kind in ("podarray", "set") and t.options.get("hash") == "generated":
                raise _err(m.where, "%s: a type holding a podarray or a set has no generated hash"
                           % t.name)
            if m.kind in ("podarray", "set") and t.options.get("codec"):
                raise _err(m.where, "%s: a podarray or a set has no attribute-log encoding" % t.name)
            if m.kind == "set" and not _is_value(m.type):
                raise _err(m.where, "%s: set %s: the members must be a declared value type"
                           % (t.name, m.name))
            if "mutating" in m.options and m.kind != "function":
                raise _err(m.where, "%s: %s: only a function attribute is mutating" % (t.name, m.name))
        if t.kind == "constants" and _stored(t):
            raise _err(t.where, "constants holder %s has stored attributes" % t.name)
        if t.kind == "bounded":
            if "range" not in t.options:
                raise _err(t.where, "bounded integer %s needs range=<lo>:<hi>" % t.name)
            consts = {m.name for m in t.members if m.kind == "constant"}
            lo, _, hi = t.options["range"].partition(":")
            if lo not in consts or hi not in consts:
                raise _err(t.where, "%s: range=%s must name two constants"
                           % (t.name, t.options["range"]))
            if [m.name for m in _stored(t)] != ["value"]:
                raise _err(t.where, "bounded integer %s stores exactly 'value'" % t.name)
        if t.kind == "flags":
            if [m.name for m in _stored(t)] != ["value"] or _stored(t)[0].type != "U32":
                raise _err(t.where, "flag set %s stores exactly 'value' (U32)" % t.name)
            if not 1 <= len(_flags(t)) <= 32:
                raise _err(t.where, "flag set %s needs 1 to 32 flags" % t.name)
        if t.options.get("text") == "hook" and len(_stored(t)) < 1 and "base" not in t.options:
            raise _err(t.where, "%s: text=hook without stored attributes" % t.name)


def header_includes(sf):
    """The extra includes of a schema file's generated header."""
    if not any(t.kind in KINDS for t in sf.types):
        return []
    headers = set()
    for t in sf.types:
        if t.kind not in KINDS:
            continue
        types = [m.type for m in t.members] + [m.options["key"] for m in t.members
                                                if m.kind in ("collection", "array")]
        for m in t.members:
            types.extend(pt for _, pt in _parse_params(m.where, m.options.get("params", "")))
        for sig in t.options.get("ctors", "").split(";"):
            types.extend(pt for _, pt in _parse_params(t.where, sig))
        for type_text in types:
            base = _base_type(type_text)
            if base in PLATFORM:
                headers.add(PLATFORM[base][0])
            elif base in _declared and _declared[base].schema_file is not sf:
                headers.add(_declared[base].schema_file.hand_header)
        if t.options.get("base") in VALUE_BASES:
            headers.add(VALUE_BASES[t.options["base"]][0])
        for m in _podarrays(t):
            base = m.options["index"]
            if base in PLATFORM:
                headers.add(PLATFORM[base][0])
            elif base in _declared and _declared[base].schema_file is not sf:
                headers.add(_declared[base].schema_file.hand_header)
    out = ['#include "Kiv/GenericIfValue.h"', '#include "Kiv/ValueType.h"']
    if any(_podarrays(t) for t in sf.types if t.kind in KINDS):
        out.append('#include "Kivo/PodArray.h"')
    if any(_sets(t) for t in sf.types if t.kind in KINDS):
        out.append('#include "Kiv/GenericIfEntity.h"')
        out.append('#include "Kiv/HashMap2018.h"')
    if any("hook" in m.options for t in sf.types if t.kind in KINDS for m in _arrays(t)):
        out.append('#include "Kiv/NboAttrLog.h"')
    if any(_collection(t) for t in sf.types if t.kind in KINDS):
        out.append('#include "Kiv/RbTreeMap.h"')
    if any(_unaligned(m) for t in sf.types if t.kind in KINDS for m in t.members):
        out.append('#include "Kiv/Unaligned.h"')
    out.extend('#include "%s"' % h for h in sorted(headers))
    if any("layout" in t.options or "base" in t.options for t in sf.types if t.kind in KINDS):
        out.extend(["", "#include <array>", "#include <cstddef>", "#include <tuple>", "#include <type_traits>"])
    else:
        out.extend(["", "#include <array>", "#include <tuple>"])
    return out


def _kind_word(t):
    codec = bool(t.options.get("codec"))
    if t.kind == "bounded":
        return "Kiv::KindWord::boundedWithCodec" if codec else "Kiv::KindWord::bounded"
    if t.kind == "flags":
        return "Kiv::KindWord::flagSet%s(%d)" % ("WithCodec" if codec else "", len(_flags(t)))
    return "Kiv::KindWord::valueWithCodec" if codec else "Kiv::KindWord::value"


def _member_decl(m):
    if m.kind == "podarray":
        return "   %sArray %s_;" % (_cap(m.name), m.name)
    if m.kind == "set":
        return "   %sSet %s_;" % (_cap(m.name), m.name)
    if m.kind == "array":
        return "   std::array<%s, %s> %s_{};\n   U32 %sChanges_ = 0;" % (
            m.type, m.options["size"], m.name, m.name)
    stored_type = m.type
    if _unaligned(m):
        # A 64-bit field at a 4-byte boundary of the layout is copied in and out bytewise.
        stored_type = "Kiv::Unaligned<%s>" % m.type
    if "default" in m.options:
        decl = "   %s %s_ = %s;" % (stored_type, m.name, m.options["default"])
    else:
        decl = "   %s %s_{};" % (stored_type, m.name)
    if "pad" in m.options:
        decl += "\n   [[maybe_unused]] U8 %s[%s] = {};   // padding, zero in every value built" % (
            _pad_name(m), m.options["pad"])
    return decl


def _unaligned(m):
    """A 64-bit number at a 4-byte boundary of a shared-memory layout."""
    return "at" in m.options and m.type in ("double", "U64", "S64") and int(m.options["at"], 0) % 8 != 0


def _pad_name(m):
    return "kivPad%s_" % _cap(m.name)


def _check_call(t):
    return " kivCheck();" if _has_check(t) else ""


def _has_check(t):
    if t.options.get("check"):
        return True
    if t.kind == "flags":
        return True
    if t.kind == "bounded":
        return _bounded_check(t) is not None
    return False


def _bounded_check(t):
    """The C++ condition refusing a bounded integer's value, or None when the width enforces it."""
    lo, hi = _bounds(t)
    value_type = _stored(t)[0].type
    lo_v, hi_v = _number(lo.options.get("value", "")), _number(hi.options.get("value", ""))
    unsigned = value_type in UNSIGNED_MAX
    conds = []
    if not (unsigned and lo_v == 0):
        conds.append("value_ < %s()" % lo.name)
    if not (unsigned and hi_v == UNSIGNED_MAX[value_type]):
        conds.append("value_ > %s()" % hi.name)
    return " || ".join(conds) if conds else None


def _range_text(t):
    short = t.short
    if t.kind == "flags":
        return "%s::value > 0x%x not allowed" % (short, (1 << len(_flags(t))) - 1)
    lo, hi = _bounds(t)
    return "%s::value < %s::%s or > %s::%s not allowed" % (short, short, lo.name, short, hi.name)


def _cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_header(t):
    short = t.short
    stored = _stored(t)
    ordered = bool(t.options.get("ordered")) and "less" not in t.options
    hash_kind = t.options.get("hash", "none")
    text_hook = t.options.get("text") == "hook"
    out = ["// %s (%s:%d)" % (t.name, t.schema_file.rel, t.where.line)]
    if "layout" in t.options:
        out.append("#pragma pack(push, 4)")
    base = t.options.get("base")
    out += ["class %s%s {" % (short, " : public %s" % base if base else ""), "public:",
           "   static Kiv::KivType const _kivType;",
           "   static constexpr char const kivTypeName[] = %s;" % _cxx_string(t.name), ""]
    coll = _collection(t)
    if coll:
        out.extend(_collection_types(t, coll))
    for m in _podarrays(t):
        out.extend(_podarray_types(t, m))
    for m in _sets(t):
        out.extend(_set_types(t, m))

    # Constructors.
    if t.options.get("defaultctor"):
        out.append("   %s();" % short)
    else:
        out.append("   %s() = default;" % short)
    args = _ctor_args(t)
    if args:
        params = ", ".join(_param(m.type, m.name) for m in args)
        explicit = "explicit " if len(args) == 1 else ""
        if _ctor_is_hook(t):
            out.append("   %s%s(%s);" % (explicit, short, params))
        else:
            inits = ", ".join("%s_(%s)" % (m.name, m.name) for m in args)
            out.append("   %s%s(%s)" % (explicit, short, params))
            out.append("      : %s {%s }" % (inits, _check_call(t)))
    if "ctor" in t.options:
        ps = _parse_params(t.where, t.options["ctor"])
        explicit = "explicit " if len(ps) == 1 else ""
        out.append("   %s%s(%s);" % (explicit, short, ", ".join(_param(pt, n) for n, pt in ps)))
    if len(args) > 1 and args[0].name == "key":
        # A table's fresh entry under a key (the engine's direct write starts from it).
        out.append("   // The value of this key with every other constructor argument at its default.")
        out.append("   static %s kivFromKey(%s) { return %s(key, %s); }"
                   % (short, _param(args[0].type, "key"), short,
                      ", ".join("%s()" % m.type for m in args[1:])))
    for sig in filter(None, t.options.get("ctors", "").split(";")):
        ps = _parse_params(t.where, sig)
        explicit = "explicit " if len(ps) == 1 else ""
        out.append("   %s%s(%s);" % (explicit, short, ", ".join(_param(pt, n) for n, pt in ps)))
    out.extend(_reader_ctor_decls(t))
    out.append("")

    # Attributes, in declaration order.
    for m in t.members:
        if m.kind in ("mutable", "immutable") and m in stored:
            out.append("   %s %s() const { return %s_; }" % (
                m.type if _by_value(m.type) else m.type + " const&", m.name, m.name))
            if m.kind == "mutable":
                if "hook" in m.options:
                    out.append("   void %sIs(%s);" % (m.name, _param(m.type, m.name)))
                else:
                    out.append("   void %sIs(%s) { %s_ = %s; }" % (
                        m.name, _param(m.type, m.name), m.name, m.name))
        elif t.kind == "flags" and m.kind == "mutable" and m.type == "bool":
            bit = 1 << _flags(t).index(m)
            out.append("   bool %s() const { return (value_ & 0x%xu) != 0; }" % (m.name, bit))
            out.append("   void %sIs(bool on) { value_ = on ? (value_ | 0x%xu) : (value_ & ~0x%xu); }"
                       % (m.name, bit, bit))
        elif m.kind == "ctorparam":
            out.append("   %s %s() const;" % (m.type, m.name))
        elif m.kind == "constant":
            value = m.options.get("value")
            if value is None:
                value = "0x%x" % _flag_constant(t, m)
            elif '"' not in value:
                value = value.replace(",", ", ")
            out.append("   static %s %s() { return %s(%s); }" % (m.type, m.name, m.type, value))
        elif m.kind == "derived":
            out.append("   %s %s() const;" % (m.type, m.name))
            if "set" in m.options:
                out.append("   void %sIs(%s);" % (m.name, _param(m.type, m.name)))
        elif m.kind == "collection":
            out.extend(_collection_ops(t, m))
        elif m.kind == "array":
            out.extend(_array_ops(t, m))
        elif m.kind == "podarray":
            out.extend(_podarray_ops(t, m))
        elif m.kind == "set":
            out.extend(_set_ops(t, m))
        elif m.kind == "function":
            if m.name == "hash":
                if hash_kind == "generated":
                    out.append("   U32 hash() const { return Kiv::ValueType::hash(*this); }")
                elif hash_kind == "hook":
                    out.append("   U32 hash() const;")
                continue
            ps = _parse_params(m.where, m.options.get("params", ""))
            plist = ", ".join(_param(pt, n) for n, pt in ps)
            if "static" in m.options:
                out.append("   static %s %s(%s);" % (m.type, m.name, plist))
            elif "mutating" in m.options:
                out.append("   %s %s(%s);" % (m.type, m.name, plist))
            else:
                out.append("   %s %s(%s) const;" % (m.type, m.name, plist))
    if hash_kind == "generated" and not any(m.name == "hash" for m in t.members):
        out.append("   U32 hash() const { return Kiv::ValueType::hash(*this); }")
    if hash_kind == "none" and t.kind != "flags" and not base:
        out.append("   // No hash: the reflection's hash raises the unhashable-type error.")
        out.append("   static constexpr bool kivUnhashable = true;")
    out.append("")

    # Bounded-integer arithmetic: the sum is checked like any new value.
    if t.kind == "bounded" and t.options.get("arith"):
        vt = _stored(t)[0].type
        hi = _bounds(t)[1].name
        out.append("   // The sum; above %s() it is refused with the range text, so no value outside"
                   % hi)
        out.append("   // the bounds comes into being.")
        out.append("   friend %s operator+(%s a, %s b) {" % (short, short, short))
        out.append("      U64 const sum = U64(a.value_) + U64(b.value_);")
        out.append("      if (sum > U64(%s())) Kiv::ValueType::throwRange(%s);"
                   % (hi, _cxx_string(_range_text(t))))
        out.append("      return %s(static_cast<%s>(sum));" % (short, vt))
        out.append("   }")
        out.append("   %s& operator+=(%s b) { return *this = *this + b; }" % (short, short))
        out.append("")

    # Flag-set operations, each result checked as a value of the set.
    if t.kind == "flags":
        out.append("   friend %s operator|(%s a, %s b) { return %s(a.value_ | b.value_); }"
                   % (short, short, short, short))
        out.append("   friend %s operator&(%s a, %s b) { return %s(a.value_ & b.value_); }"
                   % (short, short, short, short))
        out.append("   friend %s operator^(%s a, %s b) { return %s(a.value_ ^ b.value_); }"
                   % (short, short, short, short))
        out.append("   // This value without the other's bits.")
        out.append("   friend %s operator-(%s a, %s b) { return %s(a.value_ & ~b.value_); }"
                   % (short, short, short, short))
        out.append("   // The complement within the declared flags.")
        out.append("   %s operator~() const { return %s(~value_ & 0x%xu); }"
                   % (short, short, _universal(t)))
        out.append("")

    # Comparison.
    if base:
        out.append("   // Equality%s, as the base's; the default is the base's default." %
                   (" and order" if ordered else ""))
        out.append("   bool operator!() const { return *this == %s(); }" % short)
        out.append("   friend bool operator==(%s const& a, %s const& b) {" % (short, short))
        out.append("      return static_cast<%s const&>(a) == static_cast<%s const&>(b);" % (base, base))
        out.append("   }")
        if ordered:
            out.append("   friend bool operator<(%s const& a, %s const& b) {" % (short, short))
            out.append("      return static_cast<%s const&>(a) < static_cast<%s const&>(b);" % (base, base))
            out.append("   }")
    else:
        out.append("   bool operator!() const { return Kiv::ValueType::isDefault(*this); }")
    if base:
        pass
    elif coll:
        out.append("   friend bool operator==(%s const& a, %s const& b) { return a.%s_ == b.%s_; }"
                   % (short, short, coll.name, coll.name))
        if ordered:
            out.append("   friend bool operator<(%s const& a, %s const& b) { "
                       "return Kiv::ValueType::collectionLess(a.%s_, b.%s_); }"
                       % (short, short, coll.name, coll.name))
    else:
        out.append("   friend bool operator==(%s const& a, %s const& b) { "
                   "return Kiv::ValueType::equal(a, b); }" % (short, short))
        if ordered:
            out.append("   friend bool operator<(%s const& a, %s const& b) { "
                       "return Kiv::ValueType::less(a, b); }" % (short, short))
    if "less" in t.options:
        out.append("   friend bool operator<(%s const& a, %s const& b);" % (short, short))
    out.append("")

    # Data for the framework's algorithms and the attribute-log codec.
    out.append("   // The stored attributes, in declaration order.")
    if stored:
        out.append("   static constexpr auto kivFields() {")
        out.append("      return std::make_tuple(")
        for i, m in enumerate(stored):
            out.append('         Kiv::valueField("%s", &%s::%s_)%s'
                       % (m.name, short, m.name, "," if i + 1 < len(stored) else ");"))
        out.append("   }")
    else:
        out.append("   static constexpr auto kivFields() { return std::make_tuple(); }")
    codec = stored if t.options.get("codec") else []
    out.append("   // The attribute-log fields, in stream order.")
    if coll and t.options.get("codec"):
        out.append("   static constexpr std::array<Kiv::AttrLogField, 1> kivAttrLogFields{{")
        out.append('      {"%s", Kiv::AttrLogEncoding::collection},' % coll.name)
        out.append("   }};")
        out.append("   // The collection the attribute-log codec carries.")
        out.append("   static constexpr auto kivAttrLogCollection() { return &%s::%s_; }"
                   % (short, coll.name))
    elif codec:
        out.append("   static constexpr std::array<Kiv::AttrLogField, %d> kivAttrLogFields{{"
                   % len(codec))
        for m in codec:
            enc = "array" if m.kind == "array" else m.options.get("log") or _encoding(m.type)
            out.append('      {"%s", Kiv::AttrLogEncoding::%s},' % (m.name, enc))
        out.append("   }};")
        if any("hook" in m.options for m in _arrays(t)):
            out.append("   // The attribute-log reader: each array slot is stored through its setter.")
            out.append("   static %s kivAttrLogRead(Kiv::NboAttrLog::In& in);" % short)
    else:
        out.append("   static constexpr std::array<Kiv::AttrLogField, 0> kivAttrLogFields{};")
    if "layout" in t.options and _podarrays(t):
        out.append("   // Every state is in the bytes: the table engine copies the value as raw bytes.")
        out.append("   static constexpr bool kivBytewiseCopyable = true;")
    if t.options.get("logcheck"):
        out.append("   // The attribute-log reader runs kivCheck on what it read.")
        out.append("   static constexpr bool kivCheckOnRead = true;")
    if _has_check(t):
        out.append("")
        if t.options.get("check"):
            out.append("   // The type's invariants; raises Kiv::RangeException.")
            out.append("   void kivCheck() const;")
        else:
            out.append("   void kivCheck() const {")
            cond = ("value_ & ~0x%xu" % _universal(t) if t.kind == "flags"
                    else _bounded_check(t))
            out.append("      if (%s) Kiv::ValueType::throwRange(%s);"
                       % (cond, _cxx_string(_range_text(t))))
            out.append("   }")
    if stored or coll:
        out.append("")
        out.append("private:")
        for m in stored:
            out.append(_member_decl(m))
        if coll:
            out.append("   %sMap %s_;" % (_cap(coll.name), coll.name))
    if "layout" in t.options:
        out.append("")
        out.append("   // The shared-memory layout, byte for byte.")
        out.append("   static void kivLayout() {")
        out.append("      static_assert(sizeof(%s) == %s);" % (short, t.options["layout"]))
        for m in stored:
            out.append("      static_assert(offsetof(%s, %s_) == %s);" % (short, m.name, m.options["at"]))
            if "pad" in m.options:
                out.append("      static_assert(offsetof(%s, %s) == offsetof(%s, %s_) + sizeof(%s));"
                           % (short, _pad_name(m), short, m.name, m.type))
        if _podarrays(t):
            # A value holding a count-based array copies only its used part, through the array's
            # checked set; it owns no memory.
            out.append("      static_assert(std::is_standard_layout_v<%s> && "
                       "std::is_trivially_destructible_v<%s>);" % (short, short))
        else:
            out.append("      static_assert(std::is_trivially_copyable_v<%s> && "
                       "std::is_standard_layout_v<%s>);" % (short, short))
        out.append("   }")
    out.append("};")
    if "layout" in t.options:
        out.append("#pragma pack(pop)")
    if t.options.get("plus"):
        out.append("// The sum, written by hand.")
        out.append("%s operator+(%s a, %s b);" % (short, short, short))
    if base:
        out.append("static_assert(std::is_standard_layout_v<%s> && sizeof(%s) == sizeof(%s), "
                   "\"a derived value type adds no state\");" % (short, short, base))
    out.append("")
    out.append("Kiv::String valueToStrep(%s const& v);" % short)
    out.append("%s sequenceToValue(Kiv::String::IteratorConst& cursor, "
               "Kiv::String::IteratorConst end, %s*);" % (short, short))
    out.append("std::ostream& operator<<(std::ostream& os, %s const& v);" % short)
    return out


def _has_reader(t):
    """Whether the type has the attribute-log reader constructor (it travels in the log)."""
    return bool(t.options.get("codec"))


def _reader_ctor_decls(t):
    """The parser and attribute-log reader constructors of every value type."""
    short = t.short
    out = []
    if _holds_collection(t):
        out.append("   // A collection type has no parser: raises Kiv::RangeException.")
    elif t.kind == "constants":
        out.append("   // The text form is empty: reads nothing.")
    else:
        out.append("   // Reads the text form at the cursor and leaves the cursor behind it.")
    out.append("   %s(Kiv::String::IteratorConst& cursor, Kiv::String::IteratorConst end);" % short)
    if _has_reader(t):
        out.append("   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).")
        out.append("   %s(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);" % short)
    return out


def source_includes(sf):
    """The extra includes of a schema file's generated source."""
    if any(t.kind in KINDS and _has_reader(t) for t in sf.types):
        return ['#include "Kiv/AttrLogCodec.h"']
    return []


def _stores_through_setters(t):
    """Whether the type's attribute-log reader is the generated kivAttrLogRead (array setters)."""
    return bool(t.options.get("codec")) and any("hook" in m.options for m in _arrays(t))


def _reader_ctor_source(t):
    """The attribute-log reader constructor: the codec's readInto on the new value (or the
    type's kivAttrLogRead, which stores through the setters)."""
    if not _has_reader(t):
        return []
    short = t.short
    if _stores_through_setters(t):
        return ["%s::%s(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)" % (short, short),
                "   : %s(kivAttrLogRead(Kiv::NboAttrLog::constructorInput(in, %s))) {}"
                % (short, _cxx_string(t.name))]
    return ["%s::%s(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) {" % (short, short),
            "   Kiv::NboAttrLog::readInto(Kiv::NboAttrLog::constructorInput(in, %s), *this);"
            % _cxx_string(t.name),
            "}"]


def _cap(name):
    return name[0].upper() + name[1:]


def _collection_types(t, m):
    node = "Kiv" + _cap(m.name)
    key = m.options["key"]
    return [
        "   // A member of %s: the key, fixed once the node exists, and its value." % m.name,
        "   class %s : public Kiv::RbTreeMapNode<%s, %s> {" % (node, key, m.type),
        "      KIV_ALLOC_TRACKED()",
        "",
        "   public:",
        "      using RbTreeMapNode::RbTreeMapNode;",
        "   };",
        "   using %sMap = Kiv::RbTreeMap<%s, %s, %s>;" % (_cap(m.name), node, key, m.type),
        "   using %sIterator = %sMap::Iterator;" % (_cap(m.name), _cap(m.name)),
        "   using %sIteratorConst = %sMap::IteratorConst;" % (_cap(m.name), _cap(m.name)),
        "",
    ]


def _collection_ops(t, m):
    n, c, key, v = m.name, _cap(m.name), m.options["key"], m.type
    kp = _param(key, "key")
    return [
        "   // %s: members in key order." % n,
        "   %s %s(%s) const { return %s_.value(key); }" % (v, n, kp, n),
        "   U32 %sSize() const { return static_cast<U32>(%s_.size()); }" % (n, n),
        "   bool %sContains(%s) const { return %s_.contains(key); }" % (n, kp, n),
        "   %sIteratorConst %sIteratorConst() const { return %s_.iterator(); }" % (c, n, n),
        "   %sIteratorConst %sIteratorConst(%s) const { return %s_.iterator(key); }"
        % (c, n, kp, n),
        "   %sIterator %sIterator() { return %s_.iterator(); }" % (c, n, n),
        "   %sMap const& kiv%sColl() const { return %s_; }" % (c, c, n),
        "   // Sets the member's value, inserting the member when absent.",
        "   void %sIs(%s, %s value) { %s_.set(key, value); }" % (n, kp, v, n),
        "   // Adds to the member's value (inserting it with 0 first); returns the new value.",
        "   %s %sInc(%s, %s amount) { return Kiv::ValueType::collectionInc(%s_, key, amount); }"
        % (v, n, kp, v, n),
        "   // Removes the member and returns its value; the default when absent.",
        "   %s %sDel(%s) { return Kiv::ValueType::collectionDel(%s_, key); }" % (v, n, kp, n),
        "   %s %sDel(%sIterator const& member) { return %sDel(member->key()); }" % (v, n, c, n),
        "   // Removes every member, in key order.",
        "   void %sDelAll() {" % n,
        "      for (auto i = %s_.iterator(); i; ++i) %sDel(i->key());" % (n, n),
        "   }",
    ]


def _array_ops(t, m):
    n, c, k, v, size = m.name, _cap(m.name), m.options["key"], m.type, m.options["size"]
    kp = _param(k, "idx")
    hook = "hook" in m.options
    h = _array_handler(m)
    out = [
        "   // %s: %s slots indexed by %s; an empty slot holds the default %s." % (n, size, k, v),
        "   static constexpr U32 %sCapacity() { return %s; }" % (n, size),
        "   static bool %sValidIndex(%s) { return Kiv::ValueType::validSlot<%s>(idx); }" % (n, kp, size),
        "   %s %s(%s) const { return %s_[Kiv::ValueType::arraySlot<%s>(idx)]; }" % (v, n, kp, n, size),
        "   // Counts every store that changed a slot and every delete.",
        "   U32 %sChangeCount() const { return %sChanges_; }" % (n, n),
        "   void %sIs(%s, %s const& v) {" % (n, kp, v),
        "      std::size_t const i = Kiv::ValueType::arraySlot<%s>(idx);" % size,
        "      if (%s_[i] == v) return;" % n,
    ]
    if hook:
        out.append("      %s(static_cast<U8>(i));   // first: a refusal changes nothing" % h)
    out += [
        "      ++%sChanges_;" % n,
        "      %s_[i] = v;" % n,
        "   }",
        "   // Empties the slot and returns what it held.",
        "   %s %sDel(%s) {" % (v, n, kp),
        "      std::size_t const i = Kiv::ValueType::arraySlot<%s>(idx);" % size,
        "      %s const held = %s_[i];" % (v, n),
    ]
    if hook:
        out.append("      if (!(held == %s())) %s(static_cast<U8>(i));   // first: a refusal changes nothing"
                   % (v, h))
    out += [
        "      %s_[i] = %s();" % (n, v),
        "      ++%sChanges_;" % n,
        "      return held;",
        "   }",
        "   void %sDelAll() {" % n,
        "      for (std::size_t i = 0; i < %s; ++i) %sDel(%s(static_cast<U8>(i)));" % (size, n, k),
        "   }",
        "   // The slots from index 0, or from idx, upward (empty ones included).",
        "   using %sIteratorConst = Kiv::ValueType::ArraySlotIterator<%s, %s, %s>;" % (c, v, k, size),
        "   %sIteratorConst %sIteratorConst() const { return {&%s_, %s(static_cast<U8>(0))}; }"
        % (c, n, n, k),
        "   %sIteratorConst %sIteratorConst(%s) const { return {&%s_, idx}; }" % (c, n, kp, n),
        "   // Empties the slot the iterator stands on and returns what it held.",
        "   %s %sDel(%sIteratorConst const& it) { return %sDel(it.key()); }" % (v, n, c, n),
    ]
    return out


def _podarray_types(t, m):
    c = _cap(m.name)
    return [
        "   // %s: a fixed-capacity array, positions %s." % (m.name, m.options["index"]),
        "   using %sArray = Kivo::PodArray<%s, %s, %s>;" % (c, m.type, m.options["index"],
                                                         m.options["size"]),
        "   using %sIterator = %sArray::Iterator;" % (c, c),
        "",
    ]


def _podarray_ops(t, m):
    n, c, e, i = m.name, _cap(m.name), m.type, m.options["index"]
    ep = _param(e, "e")
    return [
        "   // %s: positions 0 .. %sSize() - 1; beyond the count a position reads as the" % (n, n),
        "   // element's default (Kivo::PodArray).",
        "   %s %s(%s i) const { return %s_.elem(i); }" % (e, n, i, n),
        "   void %sIs(%s i, %s) { %s_.elemIs(i, e); }" % (n, i, ep, n),
        "   %s %sDel(%s i) { return %s_.elemDel(i); }" % (e, n, i, n),
        "   %s %sDel(%sIterator const& i) { return %s_.elemDel(i); }" % (e, n, c, n),
        "   void %sDelAll() { %s_.elemDelAll(); }" % (n, n),
        "   U32 %sSize() const { return %s_.count(); }" % (n, n),
        "   bool %sIsUsed(%s i) const { return %s_.isUsed(i); }" % (n, i, n),
        "   %sIterator %sIterator() const { return %s_.iterator(); }" % (c, n, n),
        "   %sArray const& kiv%sArray() const { return %s_; }" % (c, c, n),
        "   %sArray& kiv%sArray() { return %s_; }" % (c, c, n),
    ]


def _set_types(t, m):
    node, c = "Kiv" + _cap(m.name), _cap(m.name)
    return [
        "   // A member of %s: the member itself is the key." % m.name,
        "   class %s : public Kiv::HashMap2018NodeExternKey<%s, bool> {" % (node, m.type),
        "   public:",
        "      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;",
        "   };",
        "   using %sSet = Kiv::HashMap2018<%s, %s, bool>;" % (c, node, m.type),
        "   using %sIterator = %sSet::Iterator;" % (c, c),
        "   using %sIteratorConst = %sSet::IteratorConst;" % (c, c),
        "",
    ]


def _set_ops(t, m):
    n, c, e = m.name, _cap(m.name), m.type
    hook = "hook" in m.options
    out = ["   // %s: a set of members compared whole (hash() and ==), in the hash map's order." % n]
    if hook:
        out.append("   // The check of a member; it runs before a member enters and after one has left.")
        out.append("   void kiv_handle%s(%s const& member) const;" % (c, e))
    out.append("   bool %sHas(%s const& member) const { return %s_.contains(member); }" % (n, e, n))
    out.append("   U32 %sSize() const { return static_cast<U32>(%s_.size()); }" % (n, n))
    out.append("   // Inserts the member; an equal member already there leaves the set as it is.")
    out.append("   void %sIs(%s const& member) {" % (n, e))
    out.append("      if (%s_.contains(member)) return;" % n)
    if hook:
        out.append("      kiv_handle%s(member);" % c)
    out.append("      %s_.set(member, true);" % n)
    out.append("   }")
    out.append("   // Removes the member equal to `member` (a copy: it may name a node); whether one was.")
    out.append("   bool %sDel(%s member) {" % (n, e))
    out.append("      if (!%s_.remove(member)) return false;" % n)
    if hook:
        out.append("      kiv_handle%s(member);" % c)
    out.append("      return true;")
    out.append("   }")
    out.append("   void %sDelAll() {" % n)
    out.append("      for (auto i = %s_.iterator(); i; ++i) %sDel(i->key());" % (n, n))
    out.append("   }")
    out.append("   %sIteratorConst %sIteratorConst() const { return %s_.iterator(); }" % (c, n, n))
    out.append("   %sSet const& kiv%sSet() const { return %s_; }" % (c, c, n))
    return out


def _array_reader(t):
    """The attribute-log reader of a type whose array slots are stored through their setters."""
    short = t.short
    out = ["%s %s::kivAttrLogRead(Kiv::NboAttrLog::In& in) {" % (short, short),
           "   %s v;" % short]
    for m in _stored(t):
        if m.kind == "array":
            out.append("   for (std::size_t i = 0; i < %s; ++i) {" % m.options["size"])
            out.append("      %s const slot = Kiv::NboAttrLog::read<%s>(in);" % (m.type, m.type))
            out.append("      v.%sIs(%s(static_cast<U8>(i)), slot);" % (m.name, m.options["key"]))
            out.append("   }")
        else:
            enc = m.options.get("log") or _encoding(m.type)
            out.append("   v.%s_ = Kiv::NboAttrLog::detail::readField<Kiv::AttrLogEncoding::%s, %s>(in);"
                       % (m.name, enc, m.type))
    out.append("   return v;")
    out.append("}")
    return out


def _type_descriptor(type_text):
    if type_text in COUNTED_PARAMS:
        return "&Kiv::PtrInterface::_kivType"
    if type_text in BUILTINS:
        return "&Kiv::Builtin<%s>::_kivType" % type_text
    if type_text in _declared:
        return "&%s" % _declared[type_text].descriptor
    if type_text in REFLECTED_PLATFORM:
        return "&Kiv::PlatformType<%s>::_kivType" % type_text
    return "nullptr"


def _reflectable(type_text):
    return _type_descriptor(type_text) != "nullptr"


def _fn(expr):
    return "reinterpret_cast<Kiv::KivFn>(&%s)" % expr


def _refl(t):
    return "_kiv_" + t.name.replace("::", "_")


REFL_SIG = ("Kiv::Ptr<Kiv::GenericIf> %sgenericIfAttributeOp(void* object, U32 flag, "
            "Kiv::GenericIf::AttributeOp op, Kiv::GenericIf const* key, Kiv::GenericIf const* value, "
            "Kiv::GenericIfArgs const* args, bool* notHandled)")
CTOR_SIG = ("Kiv::Ptr<Kiv::GenericIf> %sgenericIfFromCtorArgs(Kiv::KivType const* type, "
            "Kiv::GenericIfArgs const& args, U32 flag)")
ITER_SIG = ("void* %sgenericIfIterator(void* object, Kiv::KivAttr const* attr, "
            "Kiv::GenericIfIteratorFns const** fns)")
ITER_KEY_SIG = ("void* %sgenericIfIteratorKey(void* object, Kiv::KivAttr const* attr, "
                "Kiv::GenericIf const* key, Kiv::GenericIfIteratorFns const** fns)")


def _reflection_class(t):
    """The reflection class's declaration (in the unit's anonymous namespace)."""
    short, refl = t.short, _refl(t)
    out = ["// The reflection class of %s." % t.name,
           "struct %s {" % refl,
           "   class GenericIf_ final : public Kiv::GenericIfImpl::GenericIfValue<%s, GenericIf_> {"
           % short,
           "   public:",
           "      using GenericIfValue::GenericIfValue;"]
    if "base" in t.options:
        out += ["      // The value, or the part of it that a type of its base chain names.",
                "      void* voidPtrIs(Kiv::KivType const* t) const override {",
                "         auto* v = static_cast<%s*>(voidPtrOf(&%s::_kivType));" % (short, short),
                "         if (t == &%s::_kivType) return v;" % short,
                "         if (void* p = Kiv::platformView<%s>(v, t)) return p;" % t.options["base"],
                "         return voidPtrOf(t);   // raises the type error",
                "      }"]
    else:
        out.append("      void* voidPtrIs(Kiv::KivType const* t) const override { return voidPtrOf(t); }")
    out += ["   };",
           "   static " + REFL_SIG % "" + ";",
           "   static " + CTOR_SIG % "" + ";"]
    if _iterable(t):
        out.append("   static " + ITER_SIG % "" + ";")
        out.append("   static " + ITER_KEY_SIG % "" + ";")
    out.append("};")
    return out


def _attr_case(t, m):
    """The body lines of one attribute's case in genericIfAttributeOp."""
    short = t.short
    get, set_, call = "Kiv::GenericIf::opGet", "Kiv::GenericIf::opSet", "Kiv::GenericIf::opCall"
    out = []
    if t.kind == "flags" and m.kind == "mutable" and m.type == "bool":
        out.append("      if (op.code == %s) return R::get(op, v.%s());" % (get, m.name))
        out.append("      if (op.code == %s) return v.%sIs(R::newValue<bool>(op, value)), nullptr;"
                   % (set_, m.name))
    elif m.kind in ("mutable", "immutable"):
        out.append("      if (op.code == %s) return R::get(op, v.%s());" % (get, m.name))
        if m.kind == "mutable":
            out.append("      if (op.code == %s) return v.%sIs(R::newValue<%s>(op, value)), nullptr;"
                       % (set_, m.name, m.type))
    elif m.kind in ("ctorparam", "derived"):
        out.append("      if (op.code == %s) return R::get(op, v.%s());" % (get, m.name))
        if "set" in m.options:
            out.append("      if (op.code == %s) return v.%sIs(R::newValue<%s>(op, value)), nullptr;"
                       % (set_, m.name, m.type))
    elif m.kind == "constant":
        out.append("      if (op.code == %s) return R::get(op, %s::%s());" % (get, short, m.name))
    elif m.kind == "array":
        out.append("      return R::array<%s, %s>(v, op, key, value, &%s::%s, &%s::%sIs, &%s::%sDel, "
                   "%s::%sCapacity(), &%s::%sChangeCount, &%s::%sValidIndex);"
                   % (m.options["key"], m.type, short, m.name, short, m.name, short, m.name,
                      short, m.name, short, m.name, short, m.name))
        return out
    elif m.kind == "podarray":
        out.append("      return R::podArray(v.kiv%sArray(), op, key, value);" % _cap(m.name))
        return out
    elif m.kind == "set":
        out.append("      return R::set<%s>(v, op, key, value, &%s::%sHas, &%s::%sIs, &%s::%sDel, "
                   "&%s::%sSize);" % (m.type, short, m.name, short, m.name, short, m.name, short,
                                      m.name))
        return out
    elif m.kind == "collection":
        c = _cap(m.name)
        out.append("      return R::collection<%s, %s>(v, op, key, value, &%s::%s, &%s::%sIs, "
                   "&%s::%sDel, &%s::%sSize, &%s::%sContains);"
                   % (m.options["key"], m.type, short, m.name, short, m.name, short, m.name,
                      short, m.name, short, m.name))
        return out
    elif m.kind == "function":
        ps = _parse_params(m.where, m.options.get("params", ""))
        if any(not _reflectable(pt) for _, pt in ps):
            return ["      break;   // its arguments cannot be handed over through reflection"]
        types = ", ".join(_arg_type(pt) for _, pt in ps)
        descs = ", ".join(_type_descriptor(pt) for _, pt in ps)
        lam_params = ", ".join("%s a%d" % (_arg_type(pt), i) for i, (_, pt) in enumerate(ps))
        lam_args = ", ".join("a%d" % i for i in range(len(ps)))
        target = "%s::%s" % (short, m.name) if "static" in m.options else "v.%s" % m.name
        capture = "" if "static" in m.options else "&"
        out.append("      if (op.code == %s) {" % call)
        out.append("         return R::call<%s>(op, args, {%s}, [%s](%s) { return %s(%s); });"
                   % (types, descs, capture, lam_params, target, lam_args))
        out.append("      }")
    out.append("      break;")
    return out


def _reflection_functions(t):
    """The reflection class's function definitions (after the descriptor)."""
    short, refl = t.short, _refl(t)
    ordered = "true" if t.options.get("ordered") or "less" in t.options else "false"
    out = [REFL_SIG % (refl + "::") + " {",
           "   (void)args;",
           "   op.isConst = flag != 0;",
           "   auto& v = *static_cast<%s*>(object);" % short,
           "   using R = Kiv::ValueReflection;"]
    if t.kind == "flags":
        out.append("   if (!op.attr) return R::flagOperators(v, op, key);")
    else:
        if t.options.get("arith") or t.options.get("plus"):
            out.append("   if (!op.attr && op.code == Kiv::GenericIf::opAdd) return R::sum(v, key);")
        out.append("   if (!op.attr) return R::operators(v, op, key, %s);" % ordered)
    out.append("   if (op.attr->owner != &%s::_kivType) return *notHandled = true, nullptr;" % short)
    out.append("   switch (op.attr->id) {")
    for m in t.members:
        out.append("   case %d:   // %s" % (m.id, m.name))
        out.extend(_attr_case(t, m))
    out.append("   default:")
    out.append("      *notHandled = true;")
    out.append("      return nullptr;")
    out.append("   }")
    out.append("   Kiv::GenericIfImpl::throwOpNotSupportedException(op, &%s::_kivType);" % short)
    out.append("}")
    out.append("")
    args = _ctor_params(t)
    out.append(CTOR_SIG % (refl + "::") + " {")
    types = ", ".join(pt for _, pt in args)
    descs = ", ".join(_type_descriptor(pt) for _, pt in args)
    out.append("   auto a = Kiv::GenericIfImpl::unwrapConstructorArgs<%s>(type, args, {%s});"
               % (types, descs))
    if args:
        out.append("   return Kiv::allocate<GenericIf_>(std::make_from_tuple<%s>(std::move(a)), flag != 0);" % short)
    else:
        out.append("   (void)a;")
        out.append("   return Kiv::allocate<GenericIf_>(%s(), flag != 0);" % short)
    out.append("}")
    iterable = _iterable(t)
    if iterable:
        out.append("")
        out.append(ITER_SIG % (refl + "::") + " {")
        out.append("   if (!attr || attr->owner != &%s::_kivType) return nullptr;" % short)
        out.append("   auto& v = *static_cast<%s*>(object);" % short)
        out.append("   switch (attr->id) {")
        for m in iterable:
            c = _cap(m.name)
            out.append("   case %d:   // %s" % (m.id, m.name))
            if m.kind == "collection":
                out.append("      return Kiv::RbTreeMapIteratorGeneric<%s::%sMap>::newIterator("
                           "v.kiv%sColl(), fns);" % (short, c, c))
            elif m.kind == "array":
                out.append("      return Kiv::PositionIteratorGeneric<%s::%sIteratorConst>::newIterator("
                           "v.%sIteratorConst(), fns);" % (short, c, m.name))
            elif m.kind == "podarray":
                out.append("      return Kiv::PodArrayIteratorGeneric<%s::%sArray>::newIterator("
                           "v.kiv%sArray(), fns);" % (short, c, c))
            else:
                out.append("      return Kiv::HashMap2018IteratorGeneric<%s::%sSet>::newIterator("
                           "v.kiv%sSet(), attr, fns);" % (short, c, c))
        out.append("   default:")
        out.append("      return nullptr;")
        out.append("   }")
        out.append("}")
        out.append("")
        out.append(ITER_KEY_SIG % (refl + "::") + " {")
        out.append("   if (!attr || attr->owner != &%s::_kivType) return nullptr;" % short)
        out.append("   auto& v = *static_cast<%s*>(object);" % short)
        out.append("   switch (attr->id) {")
        for m in iterable:
            c = _cap(m.name)
            out.append("   case %d:   // %s" % (m.id, m.name))
            if m.kind == "collection":
                out.append("      return Kiv::RbTreeMapIteratorGeneric<%s::%sMap>::newIteratorKey("
                           "v.kiv%sColl(), Kiv::GenericIfImpl::unwrap<%s>(key, attr->keyType, "
                           "attr->name), fns);" % (short, c, c, m.options["key"]))
            elif m.kind == "array":
                out.append("      return Kiv::PositionIteratorGeneric<%s::%sIteratorConst>::newIterator("
                           "v.%sIteratorConst(Kiv::GenericIfImpl::unwrap<%s>(key, attr->keyType, "
                           "attr->name)), fns);" % (short, c, m.name, m.options["key"]))
            elif m.kind == "podarray":
                out.append("      return Kiv::PodArrayIteratorGeneric<%s::%sArray>::newIteratorKey("
                           "v.kiv%sArray(), Kiv::GenericIfImpl::unwrap<%s>(key, attr->keyType, "
                           "attr->name), fns);" % (short, c, c, m.options["index"]))
            else:
                out.append("      return Kiv::HashMap2018IteratorGeneric<%s::%sSet>::newIteratorKey("
                           "v.kiv%sSet(), attr, key, fns);" % (short, c, c))
        out.append("   default:")
        out.append("      return nullptr;")
        out.append("   }")
        out.append("}")
    out.append("")
    return out


def _attr_flags(t, m):
    """The framework's descriptor flag word of the attribute (flags=<number> overrides it)."""
    if "flags" in m.options:
        return _number(m.options["flags"])
    if m.kind == "function":
        return FLAG_WORD["function"]
    if m.kind == "constant":
        return FLAG_WORD["constant"]
    if m.kind in ("array", "podarray"):
        return FLAG_WORD["array"]
    if m.kind in ("collection", "set"):
        return FLAG_WORD["collection"]
    if m.kind == "mutable" or "set" in m.options:
        return FLAG_WORD["settable"]
    if m.kind in ("derived", "ctorparam"):
        return FLAG_WORD["derived"]
    return FLAG_WORD["ctorArg"]


def emit_source(t, offsets):
    short = t.short
    text_hook = t.options.get("text") == "hook"
    out = ["// %s" % t.name, "namespace {"]
    out.extend(_reflection_class(t))
    args = _ctor_params(t)
    if args:
        out.append("Kiv::KivParam const kivCtorArgs_%s[] = {" % short)
        for n, pt in args:
            out.append('   {"%s", "%s"},' % (n, pt))
        out.append("   {nullptr, nullptr},")
        out.append("};")
    for m in t.members:
        ps = _parse_params(m.where, m.options.get("params", ""))
        if m.kind == "function" and ps:
            out.append("Kiv::KivParam const kivParams_%s_%s[] = {" % (short, m.name))
            for n, pt in ps:
                out.append('   {"%s", "%s"},' % (n, pt))
            out.append("   {nullptr, nullptr},")
            out.append("};")
    if t.members:
        out.append("Kiv::KivAttr const kivAttrs_%s[] = {" % short)
        for m in t.members:
            ps = m.options.get("params")
            key = (_type_descriptor(m.options["key"]) if m.kind in ("collection", "array") else
                   _type_descriptor(m.options["index"]) if m.kind == "podarray" else
                   _type_descriptor(m.type) if m.kind == "set" else "nullptr")
            attr_type = "&Kiv::Builtin<bool>::_kivType" if m.kind == "set" else _type_descriptor(m.type)
            out.append('   {"%s", &%s::_kivType, %s, %s, nullptr, %s, %d, 0x%x},' % (
                m.name, short, attr_type, key,
                "kivParams_%s_%s" % (short, m.name) if ps else "nullptr", m.id, _attr_flags(t, m)))
        out.append("};")
    out.append("} // namespace")
    out.append("")
    out.append("KIV_CONSTINIT Kiv::KivType const %s::_kivType = {" % short)
    out.append("   kivTypeNames + %d, // %s" % (offsets[t.name], _cxx_string(t.name)))
    base = t.options.get("base")
    out.append("   %s, %s, %s," % ("&Kiv::PlatformType<%s>::_kivType" % base if base else "nullptr",
                                  "kivAttrs_%s" % short if t.members else "nullptr",
                                  "kivCtorArgs_%s" % short if args else "nullptr"))
    refl = _refl(t)
    coll = _collection(t)
    out.append("   nullptr, nullptr, nullptr,")
    out.append("   %s," % _fn(refl + "::GenericIf_::fromVoidPointer"))
    out.append("   %s," % _fn(refl + "::genericIfFromCtorArgs"))
    out.append("   %s," % _fn(refl + "::GenericIf_::fromStrRep"))
    out.append("   %s," % _fn(refl + "::genericIfAttributeOp"))
    out.append("   %s," % (_fn(refl + "::genericIfIterator") if _iterable(t) else "nullptr"))
    out.append("   %s," % (_fn(refl + "::genericIfIteratorKey") if _iterable(t) else "nullptr"))
    out.append("   nullptr,")
    out.append("   Kiv::sizeAndAlignmentOf<%s>(), %d, %s," % (short, len(t.members), _kind_word(t)))
    out.append("};")
    out.append("")
    out.extend(_reflection_functions(t))
    out.extend(_reader_ctor_source(t))
    if text_hook:
        # The hand-written parser is the one implementation; the constructor takes its result.
        out.append("%s::%s(Kiv::String::IteratorConst& cursor, Kiv::String::IteratorConst end)"
                   % (short, short))
        out.append("   : %s(sequenceToValue(cursor, end, static_cast<%s*>(nullptr))) {}"
                   % (short, short))
        return out
    if _stores_through_setters(t):
        out.extend(_array_reader(t))
    if _holds_collection(t):
        out.append("%s::%s(Kiv::String::IteratorConst&, Kiv::String::IteratorConst) {"
                   % (short, short))
        out.append("   Kiv::ValueType::refuseText<%s>();" % short)
        out.append("}")
        if _collection(t):
            out.append('Kiv::String valueToStrep(%s const&) { return Kiv::String("None"); }' % short)
        else:
            out.append("Kiv::String valueToStrep(%s const& v) { return Kiv::ValueType::strep(v); }"
                       % short)
    elif t.kind == "constants":
        out.append("%s::%s(Kiv::String::IteratorConst&, Kiv::String::IteratorConst) {}"
                   % (short, short))
        out.append("Kiv::String valueToStrep(%s const&) { return Kiv::String(); }" % short)
    else:
        out.append("%s::%s(Kiv::String::IteratorConst& cursor, Kiv::String::IteratorConst end) {"
                   % (short, short))
        if t.kind == "flags" and len(_flags(t)) == 1:
            flag = _flags(t)[0]
            out.append('   %sIs(Kiv::deserializeAttr<bool>(cursor, end, "%s"));'
                       % (flag.name, flag.name))
        elif t.kind == "flags":
            out.append('   Kiv::needString(cursor, end, "Value(\'%s\', ** {");' % t.name)
            for i, flag in enumerate(_flags(t)):
                out.append('   Kiv::needString(cursor, end, "%s\'%s\': ");'
                           % (", " if i else "", flag.name))
                out.append('   %sIs(Kiv::deserializeAttr<bool>(cursor, end, "%s"));'
                           % (flag.name, flag.name))
            out.append('   Kiv::needString(cursor, end, "})");')
        else:
            out.append("   Kiv::ValueType::parse(*this, cursor, end);")
        if _has_check(t):
            out.append("   kivCheck();")
        out.append("}")
        if t.kind == "flags" and len(_flags(t)) == 1:
            out.append("Kiv::String valueToStrep(%s const& v) { return Kiv::valueToStrep(v.%s()); }"
                       % (short, _flags(t)[0].name))
        elif t.kind == "flags":
            out.append("Kiv::String valueToStrep(%s const& v) {" % short)
            out.append('   return Kiv::format("Value(\'%s\', ** {%s})", %s);' % (
                t.name, ", ".join("'%s': %%s" % f.name for f in _flags(t)),
                ", ".join("Kiv::valueToStrep(v.%s()).c_str()" % f.name for f in _flags(t))))
            out.append("}")
        else:
            out.append("Kiv::String valueToStrep(%s const& v) { return Kiv::ValueType::strep(v); }"
                       % short)
    out.append("%s sequenceToValue(Kiv::String::IteratorConst& cursor, "
               "Kiv::String::IteratorConst end, %s*) {" % (short, short))
    out.append("   return %s(cursor, end);" % short)
    out.append("}")
    out.append("std::ostream& operator<<(std::ostream& os, %s const& v) { return os << valueToStrep(v); }"
               % short)
    return out
