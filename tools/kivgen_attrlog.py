"""kivgen_attrlog: the attribute-log adapter of every entity declared with `attrlog`.

An extension of kivgen_entity.py (its EXTENSIONS hooks), registered by kivgen.py. For an entity X
with the option attrlog it adds, inside X, the nested adapter class declaration and
X::kivNboAttrLogSaIs, and after X's observer classes:

  X::KivNboAttrLogSa              : Kiv::Entity::KivNboAttrLogSa (Kiv/StreamAdapter.h)
  X::KivNboAttrLogSa::KivNboAttrLogSaAdapter_ : X::Notifiee, the observer the adapter registers
  X::KivNboAttrLogSa::FlowOut     : Kiv::NboAttrLog::FlowOut, with one dirty-key set per
                                    collection (KivKivIs<Attr>Dirty, kivIs<Attr>DirtyIs/Del)
  X::KivNboAttrLogSa::KivColl<Attr>  the descriptor of each collection for the templates

Every handler is one call into the templates of platform/Kiv/AttrLogAdapter.h, which hold the
algorithms once: sending a scalar or a member, the collection pass, the flow-out pass, receiving
records and transaction markers, the orphan record. In the source it adds the out-of-line
members and fills the descriptor's newEntityForAttrLog, which reads the constructor arguments
from an orphan record and builds the entity as its factory does.

Replicated attributes: scalars (builtins, enumerations, value types, platform values), keyed
collections of plain values and instantiating collections (child attributes with key=, whose
member type has an attribute log), each under its attribute id, a removal under the id negated.
A derived type's adapter derives from the adapter of its nearest base with an attribute log
(X::KivNboAttrLogSa : B::KivNboAttrLogSa) and sends only the attributes its own levels add (those
of the type and of bases without a log in between); what the base declares it inherits and hands
on to the base's code: a flow-out pass runs the base's part first, received records and markers
of the base's ids go to the base. Each level keeps an observer of its own; the most derived one
alone is registered and forwards every attribute's notification, the base's included (the levels
above build theirs unregistered, and only the most derived level points the adapter at the
entity, so building an adapter joins the entity's observers once). A level
has a flow-out state class (deriving from the base's) only when it adds attributes to track;
otherwise the base's is used. The orphan record names the type and every base, most derived
first. Immutable scalars travel only as
constructor arguments. A member record carries the key, then the value; the member of a
collection keyed by its own attribute (keyattr=) carries the value alone, and its removal the
key alone. An instantiating collection's member is announced by a child record
(kind 0x97: the key, then the entity id of the member's own adapter on the same output); the
adapter keeps those member adapters by key (kiv<Attr>Children_), and the reflection class gets
childAttrLogIs, which attaches the log of a member created elsewhere. With the type option
childbatch (an entity with one instantiating collection) the adapter also takes child batch
records (attribute 0x90, either sign; layout in Kiv/NboAttrLog.h). A collection of references
to entities (the member type with an attribute log) carries in its member record the referenced
entity's id on the same output (the entity's own adapter there, whose orphan record and
attributes go first when it is new), after the key when the members are filed under keys of
their own (no keyattr=), and its removal the key; a received id of an entity of another type
raises Kiv::AttrLogEntityWrongTypeException. Under keys of their own a received null id removes
the member and a non-zero id that names no entity of the connection is refused. A single owned child (a child attribute
without key=, whose type has an attribute log) travels like a scalar whose value is the child: a
creation record (kind 0x97: the child's constructor arguments, then the entity id of its own
adapter on the same output) while one is held, a removal record with an empty body while none is;
the adapter keeps the child's adapter (kiv<Attr>Child_). A single settable reference to an entity
with an attribute log travels like a scalar whose value is the referenced entity's id on the same
output (made as for a collection of references), eight zero bytes for null (option null); a
received id must name an entity of the connection of the declared type (a non-zero id that names
none is refused). A referenced entity whose stream ends while it lives on (its parent dropped it)
is sent afresh by every reference to it (kivReferenceLeft owes them again). Collections of other counted objects are refused until their records are
generated.

Members built from further constructor arguments after their key carry those arguments in their
child record, between the key and the entity id, each in its codec; a received child record
whose arguments differ from the replica's member replaces the member. A child record for an id
the connection holds as an orphan replica of the member's type, key and arguments makes that
replica the member (the descriptor's adopt), so one entity id stays one replica. With the type option
exthdr the adapter also takes records wrapped in the framework's extension header (attribute
0x90, either sign; Kiv::AttrLog::readExtensionHeader): the first id of one of the entity's
instantiating collections in the header is the record's, and a header naming none goes to the
framework as it came.
"""

import kivgen_entity

_declared = {}

BY_VALUE = {"bool", "U8", "U16", "U32", "S8", "S16", "S32"}


TYPE_OPTIONS = {"childbatch": False, "exthdr": False}


def check(declared):
    _declared.clear()
    _declared.update(declared)
    for t in declared.values():
        _check_batch(t)
        if not _has_log(t):
            continue
        for m in t.members:
            if _inst(m):
                if not _has_log(_declared[m.type]):
                    raise m.where.error("%s::%s: the members of a replicated instantiating "
                                        "collection need an attribute log (%s has none)"
                                        % (t.name, m.name, m.type))
                continue
            if _owned(m):
                if not _has_log(_declared[m.type]):
                    raise m.where.error("%s::%s: a replicated owned child needs an attribute log "
                                        "(%s has none)" % (t.name, m.name, m.type))
                continue
            if m.kind == "reference":
                if "immutable" in m.options or not _has_log(_declared.get(m.type)):
                    raise m.where.error("%s::%s: a replicated reference must be settable and name "
                                        "an entity type with an attribute log" % (t.name, m.name))
                continue
            if _refs(m):
                if not _has_log(_declared[m.type]):
                    raise m.where.error("%s::%s: the members of a replicated collection of "
                                        "references need an attribute log (%s has none)"
                                        % (t.name, m.name, m.type))
                continue
            if m.kind == "collection" and _decl_kind(m.type) in ("entity", "object", "sm"):
                raise m.where.error("%s::%s: the attribute log of collections of counted objects "
                                    "is not generated yet" % (t.name, m.name))


def _check_batch(t):
    if t.options.get("childbatch") and (not _has_log(t) or len(_children(t)) != 1):
        raise t.where.error("%s: childbatch needs an attribute log and exactly one instantiating "
                            "collection" % t.name)
    if t.options.get("exthdr") and (not _has_log(t) or not _children(t) or
                                    t.options.get("childbatch")):
        raise t.where.error("%s: exthdr needs an attribute log and an instantiating collection, "
                            "and excludes childbatch" % t.name)


def _has_log(t):
    return t is not None and t.kind == "entity" and bool(t.options.get("attrlog"))


def _plat(t):
    """The attribute-log part of t's platform entity base (kivgen_entity.PLATFORM_BASES), or
    None: a type on such a base derives its adapter and flow-out state from the base's, whose
    pass sends the base's attributes before the type's own; the type's adapter decodes the base's
    streamed attributes itself."""
    b = t.options.get("base")
    return kivgen_entity.PLATFORM_BASES.get(b, {}).get("attrlog") if b else None


def _log_base(t):
    """The nearest declared base of t with an attribute log (its adapter is the base of t's), or
    None."""
    b = t.options.get("base")
    while b in _declared:
        if _has_log(_declared[b]):
            return _declared[b]
        b = _declared[b].options.get("base")
    return None


def _derived(t):
    """Whether t's adapter derives from another adapter (a declared base's or a platform base's)."""
    return _log_base(t) is not None or _plat(t) is not None


def _sa_base(t):
    lb = _log_base(t)
    if lb:
        return "%s::KivNboAttrLogSa" % lb.name
    p = _plat(t)
    return p["adapter"] if p else "Kiv::Entity::KivNboAttrLogSa"


def _fo_base(t):
    lb = _log_base(t)
    if lb:
        return "%s::KivNboAttrLogSa::FlowOut" % lb.name
    p = _plat(t)
    return p["adapter"] + "::FlowOut" if p else "Kiv::NboAttrLog::FlowOut"


def _has_fo(t):
    """Whether t's adapter has a flow-out state class of its own: always at the root of a
    hierarchy, at a derived level only when it adds attributes to track."""
    return _log_base(t) is None or bool(_own_reps(t))


def _plat_handlers(t):
    """The base's observer handlers that its adapter sends: (name, key type or None)."""
    if not _plat(t):
        return []
    return [(h, key) for h, _, key in kivgen_entity.PLATFORM_BASES[t.options["base"]]["handlers"]]


def _decl_kind(type_text):
    d = _declared.get(type_text)
    return d.kind if d is not None else None


def _cap(name):
    return name[0].upper() + name[1:]


def _lower(name):
    return name[0].lower() + name[1:]


def _param(type_text):
    if type_text in BY_VALUE or _decl_kind(type_text) == "enum":
        return type_text
    return "%s const&" % type_text


def _inst(m):
    return m.kind == "child" and "key" in m.options


def _owned(m):
    """A single owned child: built from its constructor arguments, at most one at a time."""
    return m.kind == "child" and "key" not in m.options


def _refs(m):
    """A collection of references to entities: filed under the member's own key attribute
    (keyattr=) or under keys of their own."""
    return m.kind == "collection" and _decl_kind(m.type) == "entity"


def _references(t):
    """The replicated references of t (single ones and collections), whose targets' streams the
    adapter follows."""
    return [m for m in _replicated(t) if m.kind == "reference" or _refs(m)]


def _chain(t):
    """t and its declared bases, root first."""
    out = [t]
    while out[0].options.get("base") in _declared:
        out.insert(0, _declared[out[0].options["base"]])
    return out


def _levels(t):
    """t and its declared bases below the nearest one with an attribute log, root first: the
    levels whose attributes t's adapter sends itself."""
    out = [t]
    while out[0].options.get("base") in _declared and not _has_log(_declared[out[0].options["base"]]):
        out.insert(0, _declared[out[0].options["base"]])
    return out


def _replicated_of(levels):
    return [m for x in levels for m in x.members
            if (m.kind in ("scalar", "reference") and "immutable" not in m.options)
            or m.kind == "collection" or m.kind == "child"]


def _replicated(t):
    """Every replicated attribute of t and of its declared bases, in id order."""
    return _replicated_of(_chain(t))


def _own_reps(t):
    """The replicated attributes t's adapter sends itself (the base adapter's are inherited)."""
    return _replicated_of(_levels(t))


def _is_coll(m):
    return m.kind == "collection" or _inst(m)


def _colls(t):
    return [m for m in _replicated(t) if m.kind == "collection" or _inst(m)]


def _children(t):
    return [m for m in _replicated(t) if _inst(m)]


def _owns(t):
    return [m for m in _replicated(t) if _owned(m)]


def _own(m):
    return "KivOwned%s" % _cap(m.name)


def _ref(m):
    return "KivRef%s" % _cap(m.name)


def _own_field(m):
    return "kiv%sChild_" % _cap(m.name)


def _synced(t):
    """The attributes a new connection copies in full: collections and owned children."""
    return [m for m in _replicated(t) if m.kind == "collection" or m.kind == "child"]


def _child_node(m):
    return "KivKiv%sChild" % _cap(m.name)


def _child_field(m):
    return "kiv%sChildren_" % _cap(m.name)


def _member_key(m):
    """The accessor of a member's key (its first constructor argument)."""
    return _ctor_args(_declared[m.type])[0][0]


def _member_args(m):
    """The constructor arguments of an instantiating collection's members after the key."""
    return _ctor_args(_declared[m.type])[1:]


def _ctor_args(t):
    text = t.options.get("ctor")
    if not text:
        return [("name", "Kiv::Name")]
    if text == "none":
        return []
    out = []
    for part in text.split(","):
        n, _, ty = part.partition(":")
        out.append((n, ty))
    return out


def _adopt(s, m):
    """The descriptor's memberKey and adopt: a replica the connection built from an orphan record
    becomes the member under its key, as the collection's create-or-return files a new one."""
    args = _member_args(m)
    o = ["      static Key memberKey(Member const& m) { return m.%s(); }" % _member_key(m),
         "      static void adopt(%s& e, Key const& k, Kiv::Ptr<Member> const& m) {" % s]
    if "check" in m.options:
        o.append("         e.%sCheck(%s);" % (m.name, ", ".join("m->%s()" % n for n, _ in args)))
    if not kivgen_entity._object_members(m):
        o.append("         m->parentAttrIdIs(%d);" % m.id)
        o.append("         m->parentIs(Kiv::Ptr<Kiv::Entity>(&e));")
    o.append("         e.%s_.set(k, m);" % m.name)
    o.append("         e.%sNotify(k);" % m.name)
    o.append("      }")
    return o


def header_includes(sf):
    if any(_has_log(t) for t in sf.types):
        return ['#include "Kiv/AttrLogAdapter.h"', '#include "Kiv/StreamAdapter.h"']
    return []


def _coll(m):
    return "KivColl%s" % _cap(m.name)


def _dirty_node(m):
    return "KivKivIs%sDirty" % _cap(m.name)


def _dirty_field(m):
    return "kivIs%sDirty_" % _cap(m.name)


def _read_scalar(m):
    """The expression reading a scalar's value from `*in` (the payload ends after it)."""
    if _decl_kind(m.type) == "enum":
        ns, short = m.type.rsplit("::", 1)
        return "%s::%sInstance(Kiv::AttrLog::receiveScalar<U32>(*in))" % (ns, short)
    return "Kiv::AttrLog::receiveScalar<%s>(*in)" % m.type


def class_members(t):
    """Inside the entity class: the adapter's declaration and kivNboAttrLogSaIs."""
    if not _has_log(t):
        return []
    return [
        "   // The attribute-log adapter of the entity on one output log (Kiv/StreamAdapter.h).",
        "   class KivNboAttrLogSa;",
        "   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(",
        "      Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, U32 number,",
        "      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;",
    ]


def after_class(t):
    """After the entity's observer classes: the adapter, its observer and its flow-out state."""
    if not _has_log(t):
        return []
    s = t.short
    out = []
    # The attributes this level sends itself; a base adapter's are inherited.
    reps = _own_reps(t)
    colls = [m for m in reps if _is_coll(m)]
    kids = [m for m in reps if _inst(m)]
    owns = [m for m in reps if _owned(m)]
    a = "%s::KivNboAttrLogSa" % s
    out.append("")
    out.append("class %s : public %s {" % (a, _sa_base(t)))
    out.append("public:")
    out.append("   class KivNboAttrLogSaAdapter_;")
    if _has_fo(t):
        out.append("   class FlowOut;")
    out.append("   using EntityType = %s;" % s)
    for m in kids:
        out.append("   class %s : public Kiv::HashMap2018NodeExternKey<%s, Kiv::Ptr<Kiv::StreamAdapter>> {"
                   % (_child_node(m), m.options["key"]))
        out.append("   public:")
        out.append("      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;")
        out.append("   };")
    for m in colls:
        k = m.options["key"]
        out.append("   struct %s {" % _coll(m))
        out.append("      using Key = %s;" % k)
        if _inst(m):
            out.append("      using Member = %s;" % m.type)
            out.append("      static constexpr bool instantiating = true;")
        elif _refs(m):
            # The counted pointer the entity holds (a writable collection under keys of its own
            # holds its members non-const).
            held = "Kiv::Ptr<%s>" % m.type if "writable" in m.options and "keyattr" not in m.options \
                else "Kiv::Ptr<%s const>" % m.type
            out.append("      using Value = %s;" % held)
            out.append("      using Target = %s;" % m.type)
            out.append("      static constexpr bool instantiating = false;")
            out.append("      static constexpr bool references = true;")
        else:
            out.append("      using Value = %s;" % m.type)
            out.append("      static constexpr bool instantiating = false;")
        out.append("      static constexpr Kiv::AttributeId id = %d;" % m.id)
        out.append('      static constexpr char const name[] = "%s";' % m.name)
        out.append("      static auto& members(%s& e) { return e.%s_; }" % (s, m.name))
        if "keyattr" in m.options:
            # The member carries its key: its record is the value alone, its removal the key.
            out.append("      static constexpr bool valueCarriesKey = true;")
            out.append("      static Key keyOf(Value const& v) { return v%s%s(); }"
                       % ("->" if _refs(m) else ".", m.options["keyattr"]))
            out.append("      static void set(%s& e, Key const&, Value const& v) { e.%sIs(v); }"
                       % (s, m.name))
        elif _inst(m) and _member_args(m):
            args = _member_args(m)
            out.append("      static Kiv::Ptr<Member> set(%s& e, Key const& k, %s) { return e.%sIs(k, %s); }"
                       % (s, ", ".join("%s %s" % (_param(ty), n) for n, ty in args), m.name,
                          ", ".join(n for n, _ in args)))
            out.append("      static void writeArgs(Kiv::NboAttrLog::Out& o, Member const& m) {")
            for n, _ in args:
                out.append("         Kiv::NboAttrLog::write(o, m.%s());" % n)
            out.append("      }")
            out.append("      static std::tuple<%s> readArgs(Kiv::NboAttrLog::In& in) {"
                       % ", ".join(ty for _, ty in args))
            for n, ty in args:
                out.append("         auto %s = Kiv::NboAttrLog::read<%s>(in);" % (n, ty))
            out.append("         return {%s};" % ", ".join(n for n, _ in args))
            out.append("      }")
            out.append("      static auto& children(KivNboAttrLogSa& sa) { return sa.%s; }"
                       % _child_field(m))
            out.append("      static std::tuple<%s> argsOf(Member const& m) { return {%s}; }"
                       % (", ".join(ty for _, ty in args), ", ".join("m.%s()" % n for n, _ in args)))
            out.extend(_adopt(s, m))
        elif _inst(m):
            out.append("      static Kiv::Ptr<Member> set(%s& e, Key const& k) { return e.%sIs(k); }"
                       % (s, m.name))
            out.append("      static auto& children(KivNboAttrLogSa& sa) { return sa.%s; }"
                       % _child_field(m))
            out.extend(_adopt(s, m))
        else:
            out.append("      static void set(%s& e, Key const& k, Value const& v) { e.%sIs(k, v); }"
                       % (s, m.name))
        out.append("      static void del(%s& e, Key const& k) { e.%sDel(k); }" % (s, m.name))
        out.append("      static auto& dirty(FlowOut& fo);")
        out.append("   };")
    for m in owns:
        args = _ctor_args(_declared[m.type])
        out.append("   struct %s {" % _own(m))
        out.append("      using Member = %s;" % m.type)
        out.append("      static constexpr Kiv::AttributeId id = %d;" % m.id)
        out.append('      static constexpr char const name[] = "%s";' % m.name)
        out.append("      static Member* get(%s& e) { return e.%s_.ptr(); }" % (s, m.name))
        out.append("      static void writeArgs(Kiv::NboAttrLog::Out& o, Member const& c) {")
        for n, _ in args:
            out.append("         Kiv::NboAttrLog::write(o, c.%s());" % n)
        out.append("      }")
        out.append("      static auto readArgs(Kiv::NboAttrLog::In& in) {")
        for n, ty in args:
            out.append("         auto %s = Kiv::NboAttrLog::read<%s>(in);" % (n, ty))
        out.append("         return std::make_tuple(%s);" % ", ".join("std::move(%s)" % n for n, _ in args))
        out.append("      }")
        tup = "std::tuple<%s>" % ", ".join(ty for _, ty in args)
        out.append("      static Kiv::Ptr<Member> set(%s& e, %s const& a) {" % (s, tup))
        out.append("         return e.%sIs(%s);" % (m.name, ", ".join("std::get<%d>(a)" % i for i in range(len(args)))))
        out.append("      }")
        out.append("      static void del(%s& e) { e.%sDel(); }" % (s, m.name))
        out.append("      static Kiv::Ptr<Kiv::StreamAdapter>& child(KivNboAttrLogSa& sa) { return sa.%s; }"
                   % _own_field(m))
        out.append("   };")
    for m in reps:
        if m.kind != "reference":
            continue
        held = "Kiv::Ptr<%s>" % m.type if "writable" in m.options else "Kiv::Ptr<%s const>" % m.type
        out.append("   struct %s {" % _ref(m))
        out.append("      using Target = %s;" % m.type)
        out.append("      static constexpr Kiv::AttributeId id = %d;" % m.id)
        out.append('      static constexpr char const name[] = "%s";' % m.name)
        out.append("      static Target const* get(%s& e) { return e.%s_.ptr(); }" % (s, m.name))
        out.append("      static void set(%s& e, Target const* t) { e.%sIs(%s(const_cast<Target*>(t))); }"
                   % (s, m.name, held))
        out.append("   };")
    out.append("")
    # kivMostDerived is false only for the level of a subclass's adapter (that subclass
    # completes the construction).
    out.append("   KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<%s> const& entity, U32 number," % s)
    out.append("                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, bool kivMostDerived = true);")
    out.append("")
    out.append("   void hasNotificationActiveIs(bool active) override;")
    out.append("   ~KivNboAttrLogSa() override;")
    out.append("   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;")
    out.append("   Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId id) override;")
    out.append("   void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) override;")
    out.append("   void kivInstantiateSerialize() override { Kiv::StreamAdapter::kivInstantiateSerialize(); }")
    out.append("   Kiv::Entity const* kivNotifierEntity() const override { return kivEntity(); }")
    out.append("   Kiv::Entity* kivNotifierEntity() override { return kivEntity(); }")
    out.append("   void doSerializeOrphan() override;")
    out.append("   void doHandleAttrDeserialization(Kiv::AttributeId id, bool flag, U32 number,")
    out.append("                                    Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;")
    out.append("   void doHandleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, U32 number,")
    out.append("                                Kiv::NboAttrLog::FlowIn* flowIn) override;")
    if _has_fo(t):
        # A level without a flow-out state of its own inherits the base's flowOutIs.
        out.append("   Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,")
        out.append("                                                Kiv::ConnectDesc const& desc, bool skipFull,")
        out.append("                                                Kiv::AttributeId start) override;")
    out.append("   Kiv::Ptr<Kiv::StreamAdapter> cloneSa() override;")
    if any(m.kind == "collection" or m.kind == "child" for m in reps):
        out.append("   Kiv::AttributeId const* attrIdsReqSync() const override;")
    out.append("   void kivDoZombieReactors(bool zombie) override;")
    if kids or owns:
        out.append("   void kivRetireChildren() override;")
        out.append("   bool kivAnnounceChild(Kiv::Entity* child) override;")
    if any(m.kind == "reference" or _refs(m) for m in reps):
        out.append("   void kivReferenceLeft(Kiv::Entity const* target) override;")
    out.append("")
    out.append("   // Send handlers, one per replicated attribute in declaration order.")
    for m in reps:
        h = "on%s" % _cap(m.name)
        if m.kind == "collection" or _inst(m):
            out.append("   virtual void %s(%s key);" % (h, kivgen_entity._karg(m)))
        else:
            out.append("   virtual void %s();" % h)
    for m in colls:
        out.append("   bool kivHandle%sSerializeColl();" % _cap(m.name))
    out.append("")
    out.append("   %s* kivEntity() const;" % s)
    if _has_fo(t):
        out.append("   FlowOut* flowOut() const;")
    out.append("   KivNboAttrLogSaAdapter_* kivNotifiee() const noexcept { return inner_.ptr(); }")
    out.append("   void kivNotifieeForReactorIs(Kiv::Ptr<KivNboAttrLogSaAdapter_> const& inner);")
    out.append("   // Builds the entity from the constructor arguments of an orphan record.")
    out.append("   static Kiv::Ptr<Kiv::Entity> kivNewEntityForAttrLog(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,")
    out.append("                                                       U32 flags, U32 number);")
    if reps:
        out.append("   static Kiv::AttrLog::FlowStep<KivNboAttrLogSa> const kivFlowSteps[%d];" % len(reps))
    out.append("")
    out.append("private:")
    out.append("   Kiv::Ptr<KivNboAttrLogSaAdapter_> inner_;")
    for m in kids:
        out.append("   // The adapters of the members of %s on this output, by key." % m.name)
        out.append("   Kiv::HashMap2018<%s, %s, Kiv::Ptr<Kiv::StreamAdapter>> %s;"
                   % (_child_node(m), m.options["key"], _child_field(m)))
    for m in owns:
        out.append("   // The adapter of the %s child on this output." % m.name)
        out.append("   Kiv::Ptr<Kiv::StreamAdapter> %s;" % _own_field(m))
    out.append("};")
    out.append("")
    # The observer the adapter registers on its entity.
    out.append("class %s::KivNboAttrLogSaAdapter_ : public %s::Notifiee {" % (a, s))
    out.append("public:")
    out.append("   // Registered on the entity unless `registered` is false (the observer of a level above")
    out.append("   // the most derived one).")
    out.append("   KivNboAttrLogSaAdapter_(Kiv::Ptr<%s> const& entity, KivNboAttrLogSa* sa, bool registered = true);" % s)
    out.append("   ~KivNboAttrLogSaAdapter_() override;")
    out.append("   static Kiv::Ptr<KivNboAttrLogSaAdapter_> KivNboAttrLogSaAdapter_Is(")
    out.append("      Kiv::Ptr<%s> const& entity, KivNboAttrLogSa* sa, bool registered = true);" % s)
    out.append("   void kivReactorAdapterIs(KivNboAttrLogSa* sa) noexcept { sa_ = sa; }")
    out.append("   Kiv::PtrInterface* kivReactor() const override { return sa_; }")
    out.append("   Kiv::StreamAdapter* kivStreamAdapter() const override { return sa_; }")
    out.append("   void hasNotificationActiveIs(bool active) override;")
    out.append("   void onNotificationException() override;")
    out.append("   void onZeroReferences() override;")
    for h, key in _plat_handlers(_chain(t)[0]):
        if key:
            out.append("   void %s(%s key) override { if (sa_) sa_->%s(key); }" % (h, key, h))
        else:
            out.append("   void %s() override { if (sa_) sa_->%s(); }" % (h, h))
    # Every attribute of the hierarchy: this observer alone follows the entity.
    for m in _replicated(t):
        h = "on%s" % _cap(m.name)
        if m.kind == "collection" or _inst(m):
            out.append("   void %s(%s key) override { if (sa_) sa_->%s(key); }" % (h, kivgen_entity._karg(m), h))
        else:
            out.append("   void %s() override { if (sa_) sa_->%s(); }" % (h, h))
    out.append("   virtual void kivDoZombieReactors(bool zombie);")
    out.append("")
    out.append("private:")
    out.append("   KivNboAttrLogSa* sa_;")
    out.append("};")
    out.append("")
    if not _has_fo(t):
        return out
    # The flow-out state.
    out.append("class %s::FlowOut : public %s {" % (a, _fo_base(t)))
    out.append("public:")
    for m in colls:
        k = m.options["key"]
        out.append("   class %s : public Kiv::HashMap2018NodeExternKey<%s, bool> {" % (_dirty_node(m), k))
        out.append("   public:")
        out.append("      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;")
        out.append("   };")
    out.append("   FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa,")
    out.append("           Kiv::ConnectDesc const& desc, bool skipFull, Kiv::AttributeId start);")
    out.append("   ~FlowOut() override;")
    if colls or _plat(t):
        out.append("   bool hasDirtyCollKeys() const override;")
    for m in colls:
        k, c = m.options["key"], _cap(m.name)
        out.append("   void kivIs%sDirtyIs(%s key, bool dirty) { %s.set(key, dirty); }"
                   % (c, _param(k), _dirty_field(m)))
        out.append("   bool kivIs%sDirtyDel(%s key) {" % (c, _param(k)))
        out.append("      bool dirty = false;")
        out.append("      %s.remove(key, dirty);" % _dirty_field(m))
        out.append("      return dirty;")
        out.append("   }")
    for m in colls:
        out.append("   Kiv::HashMap2018<%s, %s, bool> %s;" % (_dirty_node(m), m.options["key"], _dirty_field(m)))
    out.append("};")
    for m in colls:
        out.append("")
        out.append("inline auto& %s::%s::dirty(FlowOut& fo) { return fo.%s; }" % (a, _coll(m), _dirty_field(m)))
    return out


def descriptor_fields(t):
    """The descriptor's newEntityForAttrLog and, with an instantiating collection, childAttrLogIs."""
    if not _has_log(t):
        return {}
    fields = {"newEntityForAttrLog":
              "reinterpret_cast<Kiv::KivFn>(&%s::KivNboAttrLogSa::kivNewEntityForAttrLog)" % t.short}
    if _children(t) or _owns(t):
        fields["childAttrLogIs"] = "reinterpret_cast<Kiv::KivFn>(&_kiv_%s::childAttrLogIs)" \
            % t.name.replace("::", "_")
    return fields


def reflection_members(t):
    """childAttrLogIs of the reflection class: attaches the attribute log of a member created
    through reflection (or anywhere else) to its collection's adapter on an output."""
    if not _has_log(t) or not (_children(t) or _owns(t)):
        return []
    s = t.short
    o = ["   // Attaches the attribute log of a member of an instantiating collection, named by the",
         "   // attribute, on an output: the member's adapter and its child record, as for a member",
         "   // just created. Other names are the framework's.",
         "   static void childAttrLogIs(Kiv::KivType const* type, char const* attrName, Kiv::Entity* child,",
         "                              Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {",
         "      std::string_view const attr = attrName ? attrName : \"\";"]
    for m in _children(t):
        o.append('      if (attr == "%s") {' % m.name)
        o.append("         auto* member = dynamic_cast<%s*>(child);" % m.type)
        o.append("         auto* owner = member ? dynamic_cast<%s*>(member->parent()) : nullptr;" % s)
        o.append("         if (!owner) Kiv::AttrLog::refuseChildAttrLog(type, attrName, child);")
        o.append("         if (auto sa = owner->kivNboAttrLogSa(out)) {")
        o.append("            static_cast<%s::KivNboAttrLogSa&>(*sa).on%s(member->%s());"
                 % (s, _cap(m.name), _member_key(m)))
        o.append("         }")
        o.append("         return;")
        o.append("      }")
    for m in _owns(t):
        o.append('      if (attr == "%s") {' % m.name)
        o.append("         auto* member = dynamic_cast<%s*>(child);" % m.type)
        o.append("         auto* owner = member ? dynamic_cast<%s*>(member->parent()) : nullptr;" % s)
        o.append("         if (!owner || owner->%s().ptr() != member) {" % m.name)
        o.append("            Kiv::AttrLog::refuseChildAttrLog(type, attrName, child);")
        o.append("         }")
        o.append("         if (auto sa = owner->kivNboAttrLogSa(out)) {")
        o.append("            static_cast<%s::KivNboAttrLogSa&>(*sa).on%s();" % (s, _cap(m.name)))
        o.append("         }")
        o.append("         return;")
        o.append("      }")
    o.append("      Kiv::AttrLog::childAttrLogIs(type ? type->base : nullptr, attrName, child, out);")
    o.append("   }")
    return o


def source(t):
    """The adapter's out-of-line members, before the descriptor."""
    if not _has_log(t):
        return []
    s = t.short
    a = "%s::KivNboAttrLogSa" % s
    # The attributes this level sends itself; a base adapter's are inherited.
    reps = _own_reps(t)
    colls = [m for m in reps if _is_coll(m)]
    kids = [m for m in reps if _inst(m)]
    owns = [m for m in reps if _owned(m)]
    refs = [m for m in reps if m.kind == "reference" or _refs(m)]
    lb = _log_base(t)
    base = _sa_base(t)
    o = []
    o.append("// %s's attribute-log adapter" % t.name)
    o.append("")
    o.append("Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> %s::kivNboAttrLogSaIs(" % s)
    o.append("      Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, U32 number,")
    o.append("      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {")
    o.append("   if (!out) return nullptr;")
    o.append("   if (Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> existing = kivNboAttrLogSa(out)) {")
    o.append("      existing->notificationFlagsIs(flags);")
    o.append("      return existing;")
    o.append("   }")
    o.append("   Kiv::Ptr<KivNboAttrLogSa> sa = Kiv::allocate<KivNboAttrLogSa>(flags, Kiv::Ptr<%s>(this), number, out);" % s)
    o.append("   sa->kivOnInit();")
    o.append("   return sa;")
    o.append("}")
    o.append("")
    if reps:
        o.append("Kiv::AttrLog::FlowStep<%s> const %s::kivFlowSteps[%d] = {" % (a, a, len(reps)))
        for m in reps:
            if m.kind == "collection" or _inst(m):
                o.append("   {%d, nullptr, &KivNboAttrLogSa::kivHandle%sSerializeColl}," % (m.id, _cap(m.name)))
            else:
                o.append("   {%d, &KivNboAttrLogSa::on%s, nullptr}," % (m.id, _cap(m.name)))
        o.append("};")
        o.append("")
    o.append("%s::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<%s> const& entity, U32 number," % (a, s))
    o.append("                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, bool kivMostDerived)")
    if lb:
        o.append("   : %s(flags, entity, number, out, false) {" % base)
    else:
        o.append("   : %s(flags, number, out) {" % base)
    # Every level builds its observer; only the most derived one registers, the levels above
    # keep theirs pointed at the entity but hearing nothing. The most derived level alone points
    # the adapter at the entity (whose type it knows: no search).
    if lb:
        o.append("   // The base level's observer stays pointed at the entity but hears nothing (it was")
        o.append("   // never registered): the most derived level's forwards every notification.")
    o.append("   inner_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this, kivMostDerived);")
    o.append("   if (flags.has(weakReference)) isWeakNotifierIs(true);")
    o.append("   if (!kivMostDerived) return;")
    o.append("   isRegisteredNotifieeIs(false);")
    o.append("   kivNotifierOwnerIs<%s>(entity.ptr());" % s)
    o.append("}")
    o.append("")
    o.append("%s::~KivNboAttrLogSa() {" % a)
    if kids or owns:
        o.append("   // The children's streams end with this one (the base's, with the base).")
        for m in kids:
            o.append("   Kiv::AttrLog::detail::retireChildren(%s);" % _child_field(m))
        for m in owns:
            o.append("   Kiv::AttrLog::detail::retireStaleOwned<%s>(*this, nullptr);" % _own(m))
    o.append("   if (isWeakNotifier() && kivEntity()) isWeakNotifierIs(false);")
    o.append("   if (inner_) {")
    o.append("      inner_->isRegisteredNotifieeIs(false);")
    o.append("      inner_->notifierIs(nullptr);")
    o.append("      inner_->kivReactorAdapterIs(nullptr);")
    o.append("      inner_ = nullptr;")
    o.append("   }")
    o.append("}")
    o.append("")
    o.append("void %s::hasNotificationActiveIs(bool active) {" % a)
    o.append("   if (hasNotificationActive() == active) return;")
    o.append("   %s::hasNotificationActiveIs(active);" % base)
    o.append("   if (inner_ && inner_->hasNotificationActive() != active) inner_->hasNotificationActiveIs(active);")
    o.append("}")
    o.append("")
    o.append("void %s::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {" % a)
    if lb:
        # The base level follows too (its code reaches the entity through its observer).
        o.append("   %s::notifierIs(n);" % base)
    o.append("   if (inner_) inner_->notifierIs(n);")
    o.append("   kivNotifierIs<%s>(n);" % s)
    if lb:
        o.append("   if (auto* up = %s::kivNotifiee()) up->isRegisteredNotifieeIs(false);" % base)
    o.append("   isRegisteredNotifieeIs(false);")
    o.append("}")
    o.append("")
    o.append("Kiv::AttributeId %s::handleAttrFlowOut(Kiv::AttributeId id) {" % a)
    if _derived(t) and reps:
        # The base's attributes first, then the type's own. A pause right after the base's
        # last collection resumes here only while something is owed, as one pass over both
        # levels would.
        up = _replicated(lb) if lb else []
        o.append("   if (id < %d) {" % reps[0].id)
        o.append("      Kiv::AttributeId const r = %s::handleAttrFlowOut(id);" % base)
        o.append("      if (r != 0) return r;")
        if up and _is_coll(up[-1]):
            o.append("      if (!continueFlowOut()) return flowOut() && flowOut()->hasDirtyAttributes() ? %d : 0;"
                     % reps[0].id)
        else:
            o.append("      if (!continueFlowOut()) return %d;" % reps[0].id)
        o.append("      id = %d;" % reps[0].id)
        o.append("   }")
        o.append("   return Kiv::AttrLog::flowOutPass(*this, id, kivFlowSteps);")
    elif _derived(t):
        o.append("   return %s::handleAttrFlowOut(id);" % base)
    elif reps:
        o.append("   return Kiv::AttrLog::flowOutPass(*this, id, kivFlowSteps);")
    else:
        o.append("   return Kiv::StreamAdapter::handleAttrFlowOut(id);")
    o.append("}")
    o.append("")
    o.append("void %s::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) {" % a)
    o.append("   if (!fo) return;")
    if colls:
        o.append("   switch (fo->attrId()) {")
        for m in colls:
            o.append("   case %d: Kiv::NboAttrLog::kivFlowOutBookmarkDeq<%s>(fo); return;" % (m.id, m.options["key"]))
        o.append("   default: %s;" % ("%s::freeResyncState(fo)" % base if _derived(t) else "return"))
        o.append("   }")
    elif _derived(t):
        o.append("   %s::freeResyncState(fo);" % base)
    o.append("}")
    o.append("")
    o.append("void %s::doSerializeOrphan() {" % a)
    o.append("   %s* e = kivEntity();" % s)
    o.append("   if (!e) return;")
    names = ", ".join(['"%s"' % x.name for x in reversed(_chain(t))] +
                      ['"%s"' % b for b in (_plat(t) or {}).get("bases", [])])
    o.append("   Kiv::AttrLog::writeOrphan(*this, {%s}, [&](Kiv::NboAttrLog::Out& o) {" % names)
    for n, _ in _ctor_args(t):
        o.append("      Kiv::NboAttrLog::write(o, e->%s());" % n)
    o.append("   });")
    o.append("}")
    o.append("")
    o.append("void %s::doHandleAttrDeserialization(Kiv::AttributeId id, bool flag, U32 number," % a)
    o.append("                                    Kiv::Ptr<Kiv::NboAttrLog::In> const& in) {")
    if lb:
        # Records of the base's attributes (and whatever the base hands to the framework) are
        # the base adapter's.
        own_ids = []
        if kids and t.options.get("exthdr"):
            own_ids += ["0x90", "-0x90"]
        for m in reps:
            if m.kind == "child" or m.kind == "collection":
                own_ids += [str(m.id), "-%d" % m.id]
            else:
                own_ids.append(str(m.id))
        if not own_ids:
            o.append("   %s::doHandleAttrDeserialization(id, flag, number, in);" % base)
            o.append("}")
            o.append("")
        else:
            o.append("   switch (id) {")
            for x in own_ids:
                o.append("   case %s:" % x)
            o.append("      break;")
            o.append("   default: %s::doHandleAttrDeserialization(id, flag, number, in); return;" % base)
            o.append("   }")
    if not lb or own_ids:
        _receive_body(o, t, s, reps, kids, owns)
    o.append("void %s::doHandleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, U32 number," % a)
    o.append("                                Kiv::NboAttrLog::FlowIn* flowIn) {")
    if colls:
        o.append("   switch (id) {")
        for m in colls:
            o.append("   case %d: Kiv::AttrLog::transaction<%s>(*this, type); return;" % (m.id, _coll(m)))
        o.append("   default: %s::doHandleAttrTransaction(id, type, number, flowIn);"
                 % (base if _derived(t) else "Kiv::StreamAdapter"))
        o.append("   }")
    else:
        o.append("   %s::doHandleAttrTransaction(id, type, number, flowIn);"
                 % (base if _derived(t) else "Kiv::StreamAdapter"))
    o.append("}")
    o.append("")
    if _has_fo(t):
        o.append("Kiv::Ptr<Kiv::NboAttrLog::FlowOut> %s::flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out," % a)
        o.append("                                                Kiv::ConnectDesc const& desc, bool skipFull,")
        o.append("                                                Kiv::AttributeId start) {")
        o.append("   return Kiv::allocate<FlowOut>(out, this, desc, skipFull, start);")
        o.append("}")
        o.append("")
    o.append("Kiv::Ptr<Kiv::StreamAdapter> %s::cloneSa() {" % a)
    o.append("   Kiv::Ptr<Kiv::NboAttrLog::Out> out = demuxer() ? demuxer()->out() : Kiv::Ptr<Kiv::NboAttrLog::Out>();")
    o.append("   return Kiv::allocate<KivNboAttrLogSa>(Kiv_BitSet(flags().value & notificationBitMask()),")
    o.append("                                         Kiv::Ptr<%s>(kivEntity()), 1, out);" % s)
    o.append("}")
    o.append("")
    if any(m.kind == "collection" or m.kind == "child" for m in reps):
        # Every level's, root first.
        o.append("Kiv::AttributeId const* %s::attrIdsReqSync() const {" % a)
        o.append("   static constexpr Kiv::AttributeId ids[] = {%s, 0};" % ", ".join(str(m.id) for m in _synced(t)))
        o.append("   return ids;")
        o.append("}")
        o.append("")
    up_kids = lb is not None and bool(_children(lb) or _owns(lb))
    if kids or owns:
        o.append("void %s::kivRetireChildren() {" % a)
        if up_kids:
            o.append("   %s::kivRetireChildren();" % base)
        for m in kids:
            o.append("   Kiv::AttrLog::detail::retireChildren(%s);" % _child_field(m))
        for m in owns:
            o.append("   Kiv::AttrLog::detail::retireStaleOwned<%s>(*this, nullptr);" % _own(m))
        o.append("}")
        o.append("")
        o.append("bool %s::kivAnnounceChild(Kiv::Entity* child) {" % a)
        o.append("   if (!child) return false;")
        o.append("   switch (child->parentAttrId()) {")
        for m in kids:
            o.append("   case %d:" % m.id)
            o.append("      if (auto* member = dynamic_cast<%s*>(child)) {" % m.type)
            o.append("         return Kiv::AttrLog::announceChild<%s>(*this, member->%s(), *member);"
                     % (_coll(m), _member_key(m)))
            o.append("      }")
            o.append("      return false;")
        for m in owns:
            o.append("   case %d:" % m.id)
            o.append("      if (auto* member = dynamic_cast<%s*>(child); member && kivEntity() &&" % m.type)
            o.append("          kivEntity()->%s().ptr() == member) {" % m.name)
            o.append("         return Kiv::AttrLog::announceOwned<%s>(*this, *member);" % _own(m))
            o.append("      }")
            o.append("      return false;")
        o.append("   default: return %s;" % ("%s::kivAnnounceChild(child)" % base if up_kids else "false"))
        o.append("   }")
        o.append("}")
        o.append("")
    if refs:
        o.append("void %s::kivReferenceLeft(Kiv::Entity const* target) {" % a)
        if lb is not None and _references(lb):
            o.append("   %s::kivReferenceLeft(target);" % base)
        for m in refs:
            if m.kind == "reference":
                o.append("   Kiv::AttrLog::referenceLeft<%s>(*this, target);" % _ref(m))
            else:
                o.append("   Kiv::AttrLog::membersReferringLeft<%s>(*this, target);" % _coll(m))
        o.append("}")
        o.append("")
    o.append("void %s::kivDoZombieReactors(bool zombie) {" % a)
    o.append("   if (kivMarkedForDeletion() == zombie) return;")
    o.append("   if (inner_) inner_->kivDoZombieReactors(zombie);")
    o.append("   kivMarkedForDeletionIs(zombie);")
    o.append("}")

    o.append("")
    for m in reps:
        h = "on%s" % _cap(m.name)
        if m.kind == "collection" or _inst(m):
            o.append("void %s::%s(%s key) { Kiv::AttrLog::onMember<%s>(*this, key); }"
                     % (a, h, kivgen_entity._karg(m), _coll(m)))
        elif _owned(m):
            o.append("void %s::%s() { Kiv::AttrLog::onOwned<%s>(*this); }" % (a, h, _own(m)))
        elif m.kind == "reference":
            o.append("void %s::%s() { Kiv::AttrLog::onReference<%s>(*this); }" % (a, h, _ref(m)))
        else:
            o.append("void %s::%s() {" % (a, h))
            o.append('   Kiv::AttrLog::sendScalar(*this, %d, "%s", [this](Kiv::NboAttrLog::Out& o) {'
                     % (m.id, m.name))
            o.append("      Kiv::NboAttrLog::write(o, kivEntity()->%s());" % m.name)
            o.append("   });")
            o.append("}")
    for m in colls:
        o.append("bool %s::kivHandle%sSerializeColl() {" % (a, _cap(m.name)))
        o.append("   return Kiv::AttrLog::collectionPass<%s>(*this);" % _coll(m))
        o.append("}")
    o.append("")
    o.append("%s* %s::kivEntity() const {" % (s, a))
    o.append("   return inner_ ? const_cast<%s*>(inner_->notifier()) : nullptr;" % s)
    o.append("}")
    o.append("")
    if _has_fo(t):
        o.append("%s::FlowOut* %s::flowOut() const {" % (a, a))
        o.append("   return static_cast<FlowOut*>(Kiv::StreamAdapter::flowOut());")
        o.append("}")
        o.append("")
    o.append("void %s::kivNotifieeForReactorIs(Kiv::Ptr<KivNboAttrLogSaAdapter_> const& inner) {" % a)
    o.append("   inner_ = inner;")
    o.append("}")
    o.append("")
    o.append("Kiv::Ptr<Kiv::Entity> %s::kivNewEntityForAttrLog(Kiv::Ptr<Kiv::NboAttrLog::In> const& in," % a)
    o.append("                                                       U32, U32) {")
    args = _ctor_args(t)
    for n, ty in args:
        o.append("   auto const %s = Kiv::NboAttrLog::read<%s>(*in);" % (n, ty))
    names = ", ".join(n for n, _ in args)
    if t.options.get("factory"):
        o.append("   return %sFactory(%s);" % (_lower(s), names))
    else:
        o.append("   return Kiv::allocate<%s>(%s);" % (s, names))
    o.append("}")
    o.append("")
    ad = "%s::KivNboAttrLogSaAdapter_" % a
    o.append("%s::KivNboAttrLogSaAdapter_(Kiv::Ptr<%s> const& entity, KivNboAttrLogSa* sa, bool registered)" % (ad, s))
    o.append("   : sa_(sa) {")
    o.append("   if (registered) isRegisteredNotifieeIs(true);")
    o.append("   kivNotifierOwnerIs<%s>(entity.ptr());" % s)
    o.append("   isWeakNotifierIs(true);")
    o.append("}")
    o.append("")
    o.append("%s::~KivNboAttrLogSaAdapter_() = default;" % ad)
    o.append("")
    o.append("Kiv::Ptr<%s> %s::KivNboAttrLogSaAdapter_Is(Kiv::Ptr<%s> const& entity, KivNboAttrLogSa* sa,"
             % (ad, ad, s))
    o.append("                                  bool registered) {")
    o.append("   return Kiv::allocate<KivNboAttrLogSaAdapter_>(entity, sa, registered);")
    o.append("}")
    o.append("")
    o.append("void %s::hasNotificationActiveIs(bool active) {" % ad)
    o.append("   if (hasNotificationActive() == active) return;")
    o.append("   %s::Notifiee::hasNotificationActiveIs(active);" % s)
    o.append("   if (!kivMarkedForDeletion() && sa_ && sa_->hasNotificationActive() != active) {")
    o.append("      sa_->hasNotificationActiveIs(active);")
    o.append("   }")
    o.append("}")
    o.append("")
    o.append("void %s::onNotificationException() {" % ad)
    o.append("   if (sa_) sa_->onNotificationException();")
    o.append("}")
    o.append("")
    o.append("void %s::onZeroReferences() {" % ad)
    o.append("   if (sa_) sa_->onZeroReferences();")
    o.append("   if (hasNotificationActive()) %s::Notifiee::hasNotificationActiveIs(false);" % s)
    o.append("}")
    o.append("")
    o.append("void %s::kivDoZombieReactors(bool zombie) {" % ad)
    o.append("   if (notifier() && hasNotificationActive() != !zombie) {")
    o.append("      %s::Notifiee::hasNotificationActiveIs(!zombie);" % s)
    o.append("   }")
    o.append("   kivMarkedForDeletionIs(zombie);")
    o.append("}")
    o.append("")
    if not _has_fo(t):
        return o + [""]
    fo = "%s::FlowOut" % a
    o.append("%s::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa," % fo)
    o.append("                 Kiv::ConnectDesc const& desc, bool skipFull, Kiv::AttributeId start)")
    o.append("   : %s(out, sa, desc, skipFull, start) {" % _fo_base(t))
    if reps:
        o.append("   Kiv::AttrLog::flowOutDeclare(*this, KivNboAttrLogSa::kivFlowSteps);")
    o.append("}")
    o.append("")
    o.append("%s::~FlowOut() {" % fo)
    for m in reversed(colls):
        o.append("   %s.clear();" % _dirty_field(m))
    o.append("}")
    if colls or _plat(t):
        o.append("")
        o.append("bool %s::hasDirtyCollKeys() const {" % fo)
        terms = ["!%s.empty()" % _dirty_field(m) for m in colls]
        if _derived(t):
            terms.append("%s::hasDirtyCollKeys()" % _fo_base(t))
        o.append("   return %s;" % " || ".join(terms))
        o.append("}")
    return o + [""]


def _receive_body(o, t, s, reps, kids, owns):
    """The body of doHandleAttrDeserialization over the records of the level's own attributes
    (and of its platform base's streamed ones); the rest are the framework's."""
    o.append("   Kiv::AttrLog::receiveGate(*this, id);")
    streamed = (_plat(t) or {}).get("streamed", [])
    if any(m.kind == "scalar" for m in reps) or any(how == "scalar" for _, _, how, _ in streamed):
        o.append("   %s* e = kivEntity();" % s)
    if kids or owns:
        o.append("   switch (id) {")
        if t.options.get("childbatch"):
            o.append("   case 0x90:")
            o.append("   case -0x90: Kiv::AttrLog::receiveChildBatch<%s>(*this, *in); return;" % _coll(kids[0]))
        elif t.options.get("exthdr"):
            o.append("   case 0x90:")
            o.append("   case -0x90: {")
            o.append("      Kiv::AttrLog::ExtensionHeader const h =")
            o.append("         Kiv::AttrLog::readExtensionHeader(*in, id, {%s});"
                     % ", ".join(str(m.id) for m in kids))
            o.append("      switch (h.id) {")
            for m in kids:
                o.append("      case %d: Kiv::AttrLog::receiveChild<%s>(*this, *in, true, false, h.argEnd, true); return;"
                         % (m.id, _coll(m)))
                o.append("      case -%d: Kiv::AttrLog::receiveChild<%s>(*this, *in, false, true, 0, true); return;"
                         % (m.id, _coll(m)))
            o.append("      default: break;   // no collection named: the framework's, as it came")
            o.append("      }")
            o.append("      break;")
            o.append("   }")
        for m in kids:
            o.append("   case %d: Kiv::AttrLog::receiveChild<%s>(*this, *in, flag, false); return;"
                     % (m.id, _coll(m)))
            o.append("   case -%d: Kiv::AttrLog::receiveChild<%s>(*this, *in, flag, true); return;"
                     % (m.id, _coll(m)))
        for m in owns:
            o.append("   case %d: Kiv::AttrLog::receiveOwned<%s>(*this, *in, flag, false); return;"
                     % (m.id, _own(m)))
            o.append("   case -%d: Kiv::AttrLog::receiveOwned<%s>(*this, *in, flag, true); return;"
                     % (m.id, _own(m)))
        o.append("   default: break;")
        o.append("   }")
    o.append("   if (flag) Kiv::AttrLog::refuseChildRecord(*in);")
    o.append("   switch (id) {")
    for ident, name, how, ty in streamed:
        # An attribute of the platform base, decoded here and applied through its setter.
        if how == "ref":
            o.append("   case %d: Kiv::AttrLog::receiveReference<%s>(*this, *in); return;" % (ident, ty))
        elif how == "coll":
            o.append("   case %d: Kiv::AttrLog::receiveMember<%s>(*this, *in, false); return;" % (ident, ty))
            o.append("   case -%d: Kiv::AttrLog::receiveMember<%s>(*this, *in, true); return;" % (ident, ty))
        else:
            o.append("   case %d: {" % ident)
            o.append("      auto const v = Kiv::AttrLog::receiveScalar<%s>(*in);" % ty)
            o.append("      if (e) e->%sIs(v);" % name)
            o.append("      return;")
            o.append("   }")
    for m in reps:
        if m.kind == "child":
            continue
        if m.kind == "reference":
            o.append("   case %d: Kiv::AttrLog::receiveReference<%s>(*this, *in); return;" % (m.id, _ref(m)))
        elif m.kind == "collection":
            o.append("   case %d: Kiv::AttrLog::receiveMember<%s>(*this, *in, false); return;" % (m.id, _coll(m)))
            o.append("   case -%d: Kiv::AttrLog::receiveMember<%s>(*this, *in, true); return;" % (m.id, _coll(m)))
        else:
            o.append("   case %d: {" % m.id)
            o.append("      auto const v = %s;" % _read_scalar(m))
            o.append("      if (e) e->%sIs(v);" % m.name)
            o.append("      return;")
            o.append("   }")
    o.append("   default: doBaseKivNboAttrLogSaMsg(id, flag, number, in);")
    o.append("   }")
    o.append("}")
    o.append("")


def write_gate(t, m):
    """The read-only refusal of a local change, tested before the change is made: a replica's
    mutator raises the read-only error naming the attribute and leaves the entity as it was (the
    adapter's own incoming records pass)."""
    if not _has_log(t) or m not in _replicated(t):
        return []
    return ['Kiv::AttrLog::writeGate(%s, %d, "%s");' % (_list_of(t), m.id, m.name)]


def _list_of(t):
    """The entity's notifiee-list handle (the root type's field, reached through the virtual
    accessor in a derived type)."""
    base = t.options.get("base")
    return "*notifieeList()" if base and base not in ("Kiv::Entity",) else "kivNotifieeList_"
