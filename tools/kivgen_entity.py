"""kivgen_entity: code generation of entities and objects (the shared parts of state machines too).

Used by kivgen.py; see its docstring for the schema language. This module adds to it:

  Type options (entity, object)
    attrlog, base=, ctor=, factory, dir   as in kivgen.py; for an entity ctor= begins with
                                          name:Kiv::Name (the default when ctor= is absent) or is
                                          built without a name from its arguments (ctor=none: no
                                          argument at all); every further argument names an
                                          attribute of the same name and type, which it
                                          initialises. A base built from arguments other than
                                          the name takes the leading arguments of its derived
                                          types (ctor= of the derived type repeats them first)
    override=<fn>[:<expr>][,...]
                      a virtual function attribute of a declared base, or a virtual operation of
                      a platform base (PLATFORM_BASES, with its declaration there), that this type
                      answers: with :<expr> the override returns that expression, without it the
                      override is hand-written
  Type options (entity, object)
    init=<fn>         the constructor ends with a call of the function attribute fn (hand-written,
                      without parameters), once every attribute holds its initial value
  Type options (sm)
    delete                                the destructor first runs the hand-written handleDelete()
    prestart=<fn>                         the constructor runs the hand-written fn() once the
                                          inputs are kept, before handleInitialized()
    start=<fn>[,...]                      the constructor runs the hand-written fn()s in order
                                          after handleInitialized()
    nonnull                               the creating function (and so the factory and
                                          reflection's construction) refuses a null reference
                                          argument with Kiv::RangeException "null _<arg>
                                          parameter to constructor for <Type> not allowed"
  Type options (entity)
    ctor=none         built without arguments (its name is empty)
    setup=<step>[,<step>...]
                      with table attributes: the constructor's order of attaching each table
                      (attach:<table>) and registering its three counters (counters:<table>); every
                      table once in each. Without it: every attach in declaration order, then every
                      counter registration in declaration order
  Attribute options
    const             a function attribute that is a const member function
    inc               on an integer scalar: also an increment operation <name>Inc(d), which adds d
                      (modulo the width), notifies when the value changed and returns the new
                      value; on a collection of integers <name>Inc(key, d): a missing member is
                      created at 0 first, then d is added (modulo the width) through <name>Is,
                      and the new value returned
                      (modulo the width), notifies when the value changed and returns the new value
    default=<expr>    a scalar's default; for an enumeration the enumerator's name (uniform)
    store=fixed|variable:<N>
                      on a table: the value lives in its slot (fixed, the default) or serialised in
                      a slab entry of at most N bytes (the value type's serialize members)
    check             on a table: xIs and xCommit run the hand-written void xCheck(V const&) after
                      the write; its failure is raised after the notify
    verify=<function> on a table: xIs, xCommit and an xDel that removed an entry run the named
                      const function attribute of the entity with the entry's key (its one
                      parameter of the table's key type) after the change; its failure is raised
                      after the notify
    hashedverify      on a table with verify=: the accessors given the key's hash() (xIs(value,
                      hash), xDel(key, hash), xErase(key, hash)) run the hand-written
                      <function>(key, hash) instead, declared beside the table and not reflected;
                      it must check as the one-parameter function does (which the hand-written
                      code may forward to it)
    verifywritten     on a table with hashedverify: xIs(value, hash) runs the hand-written
                      <function>Written(V const&) const on the value it has just written instead
                      of reading the entry back (the stored entry is that value: the one writer
                      runs nothing between the write and the check); it must check as
                      <function>(key, hash) does on the stored entry
    write=<name>      on a table: also the hand-written-free writer <name>(V const&), which writes
                      without counting or notifying; xIs writes through it
    control=<table>   a function attribute of type KivGlima::CollectionControl: the generated
                      <name>() answering the table member as its control handle
    writable          on a reference or a collection of references: the object is held non-const
                      (Kiv::Ptr<T>); on a function answering a counted object: it answers it
                      non-const
    immutable         on a scalar or reference that a constructor argument sets: a getter only
                      (no setter, no observer handler, not an attribute record; reflection reads
                      it). A factory refuses a null reference argument with Kiv::RangeException
                      "null _<arg> parameter to constructor for <Type> not allowed"
    init=<expr>       on an owned child: the constructor creates it with xIs(<expr>) (the
                      constructor's own arguments are in scope)
    null              on a settable reference: xIs(nullptr) clears it (notifying when it held one)
    virtual           on a function: a virtual member; with value=<expr> its body returns expr
                      (derived types answer it with override=)
    value=<expr>      on a constant: its value (a static member function returns it); on a
                      virtual function: what it returns
    reflect=<member>  on a function: reflection calls the hand-written member of that name (with
                      the same signature) instead, so a caller without the direct call's
                      preconditions gets an exception where the direct call asserts
    check             on an instantiating collection: the hand-written
                      void <attr>Check(<the further arguments>) const runs before a new member is
                      built, and may refuse it; also on a table (below)

Derived types (base=<a declared entity>): the attributes a type adds take ids 0x80 above its
base's level (kivgen.py); the fields are protected so that a derived type's attribute-log adapter
reaches them; there is one observer list per entity (the root type's), every observer class of
the family takes any entity of the family as its notifier (notifier() is null for one that is not
of the observer's own type), and a handler that a derived type adds is visited only on observers
of that derived class (Kiv::notifyDerived).

What is generated for an entity X (derived from Kiv::Entity, or from base=) in X's namespace:
  - the class: one field per stored attribute in declaration order, then the notifiee-list handle;
    the node class Kiv<Attr> and the map type Kiv<Attr>Coll of every keyed collection; the
    descriptor X::_kivType; the constructor from the ctor= arguments and the destructor
    (observers detached first, collections emptied in reverse declaration order);
  - per attribute kind, the accessors and the mutator family:
      scalar      x() and xIs(v) (a value equal to the stored one notifies nobody), xInc(d) with inc
      collection  x(key) (the value, or the value type's default when absent), xSize() and
                  xs() (the count named after the attribute, unless a member has that name),
                  xContains(key), xIteratorConst() / xIteratorConst(key), kivXColl() (the map, for
                  reflection), xIs(key, v) (insert-or-update), xDel(key) (returns the removed value
                  or the default), xDelAll() (member by member), xNotify(key)
      reference   x() and xIs(p): a counted pointer to a const object (writable: to the object);
                  a null pointer raises the framework's null-mutator error (null: clears the
                  reference instead); the same pointer notifies nobody
      set         "<id> x <Member> set": members that are their key alone; xHas(key), xIs(key)
                  (an existing member: nothing, nobody notified), xDel(key) (whether one went),
                  xDelAll(), xNotify(key), the counts and iterators of a collection; reflection's
                  set takes true only (false: the framework's set-false error), iteration
                  answers true per member. Stored as a collection of bool holding true
      collection of references (an entity or object type with keyattr=<attr>): as a collection,
                  but xIs(p) takes the pointer alone and files it under p-><attr>(); a null
                  pointer raises the null-mutator error, the same pointer notifies nobody
      collection of references under a key of their own (an entity or object type without
                  keyattr=): as a collection, but xIs(key, p) with a null p removes the member
                  (notifying when there was one) and otherwise inserts or replaces it; xDel(key)
                  answers the removed pointer or null. With writable the members are held
                  non-const (Kiv::Ptr<T>)
      collection of values keyed by their own attribute (a value type with keyattr=<attr>, the
                  attribute of the key's type): as a collection, but xIs(v) takes the value
                  alone and files it under v.<attr>(); a value equal to the stored one notifies
                  nobody. Reflection's set of this kind and of a collection of references with
                  keyattr= takes the member alone (Kiv::GenericIfEntityOps::ownKeyed); a key given
                  beside it must be the member's own, else Kiv::TypeException
      child       x() and xIs(<the child type's constructor arguments>): a child built from its
                  constructor arguments; equal arguments return the existing child without
                  notifying, otherwise the old child is orphaned and a new one is built as its
                  factory does, gets this entity as parent (and the attribute id), is stored,
                  announced and returned; xDel() orphans the child, announces it and returns it
      instantiating collection (a child attribute with key=<Type>; the child type is built from
                  its key, then any further constructor arguments): as a collection of counted
                  children, but xIs(key, further...) returns the member under the key, building
                  it (parented, announced) when absent, and xDel(key) orphans and announces it.
                  The members may also be counted objects (kind object, built from their key):
                  they have no name and no parent, so building and removing one only files it
                  and announces it. Further arguments that differ from the member's (compared in declaration
                  order) raise Kiv::NameInUseException naming the first that differs; the
                  collection is unchanged. Reflection's set takes the member's constructor
                  arguments (key first) as its argument list when there are further ones. An
                  entity removes its children through these remove operations first when it
                  goes, collection by collection in declaration order, so its observers hear each
                  removal, and drops its observers afterwards.
      constant    x(): a static member function answering value=; reflection reads it
  An entity built from a key (ctor= not beginning with name:Kiv::Name) has the empty name.
      function    the declaration of the hand-written member function
      table       a shared-memory table member (key=<Type>, the attribute's type the value):
                  KivGlima::KivGlimaMap<X, KivGlima::TableValue<V, K>, K, <store bundle>> as the
                  nested type Kiv<Attr>Table, with x(key) (safeLookup: the default value when
                  absent), xMembers(), xContains(key), kiv<Attr>Table(), and the accessors of
                  src/KivGlima/TableOwner.h: xIs, xCommit, xDel, xDelAll, xNotify,
                  xNotifyCollection, xNotifyMountStatus, each counted in the Thrum registry
                  ("xIs", "xDel", "xNotify"); the counters are the entity's first fields, the
                  tables follow in declaration order; the constructor attaches them (setup=);
                  handleParent re-paths them in declaration order; the observer's keyed handler
                  takes the key by const reference
  - the observer classes X::NotifieeConst (one handler per scalar or reference, three per
    collection: keyed, kivImmediate, whole, all with empty bodies) and X::Notifiee;
  - the factory <x>Factory(ctor args) (with factory);
  - in the source: the attribute table, the reflection class _kiv_<Ns>_<X> (attribute operations,
    iterators, the notifiee bridge GenericIfNotifiee_, construction from arguments, the directory
    constructor with dir) and the descriptor.
The algorithms (notification, allocation, reflection operations, iterators) live once in
platform/Kiv (NotifieeList.h, PtrInterface.h, HashMap2018.h, GenericIfEntity.h).

A key is a parameter in one form wherever it is passed (the keyed handler, every mutator and
reader that takes it, the reactors, adapters and reflection that forward it): by value for the
builtins passed by value, enumerations, counted strings and the platform's small handle values
(KEYS_BY_VALUE), and for a collection or instantiating collection with the option keybyvalue;
by const reference otherwise (a table's key always). An operation that removes or announces a
member copies a key it takes by reference before it acts, as the key may live in that member.

Objects (kind object) get the same, without a name: they derive from Kiv::PtrInterface and their
constructor takes the ctor= arguments alone.

State machines (kind sm) derive from Kiv::PtrInterface alone and have no observers of their own;
their attributes, like an object's, take ids from 130 (0x82):
  - a reference attribute with react=<attr>[,<attr>...] is a followed input: the state machine
    holds a reactor, the nested class Kiv<Attr> derived from the input type's NotifieeConst, which
    holds the input (counted) and a back pointer to the state machine; each reacted attribute's
    handler (keyed for a collection, whose kivImmediate handler does nothing) calls the
    hand-written handle<ReactedAttr>(...) of the state machine unless the reactor is marked for
    deletion; kivDoZombieReactors(flag) switches the reactor off (flag true) or on and records the
    mark. x() is the followed input, xIs(p) follows another one (null drops the reactor), xDel()
    drops it and returns what it followed. handler=<fn> names the state machine's function the
    reactor calls instead (a function attribute with hook, or declared for the hand-written part),
    with the notification's key for a keyed handler; handler=<attr>:<fn>[,<attr>:<fn>...] names
    one per reacted attribute instead (attributes not named call handle<ReactedAttr>), so several
    attributes may share one handler. immediate=<attr>:<fn>[,...] makes the kivImmediate handler
    of a reacted keyed attribute call fn() (else it does nothing). sweep=<fn>[,<fn>...]: the
    reactor's notifierIs(n) takes n only when it is of the followed type; a new notifier is bound
    and, unless the reactor is marked for deletion, each fn() runs in order while it is still not
    marked, then the reactor registers; the constructor binds without a sweep. required: a null
    constructor argument of the reference is refused by the creating function with
    Kiv::RangeException "null _<arg> parameter to constructor for <Type> not allowed". A
    platform type may be followed too (PLATFORM_OBSERVABLES: Kiv::Dir's entry);
  - a collection of a declared entity or object type with react=<attr>[,...] and
    keyattr=<attr of the member type> keeps one reactor per followed input: the nested class
    Kiv<Attr>, derived from the input type's NotifieeConst, holds the input and the back pointer;
    its fwkKey() is the input's keyattr (the default key when it follows none); each reacted
    attribute's handler calls the state machine's handler=<fn> (default
    handle<Attr><ReactedAttr>) with the member's key and, for a keyed handler, the notification's
    key, unless the reactor is marked for deletion; onfollow=<fn> is called by a new reactor's
    constructor, once registered, and after a re-point, with the member's key. x(key) is the input followed under the
    key (null when none), xSize(), xContains(key), xIs(p) follows p under its key (a null p
    raises the null-mutator error; the same input again does nothing; another input under the
    same key re-points that reactor, which then takes the state machine's deletion mark; a new
    reactor is created with notification on and the mark), xDel(key) releases the reactor
    (marked for deletion, back pointer cut, notification off) and returns what it followed,
    xDelAll() does that for every member. Reflection reads the followed input by key, follows
    an input (set: xIs, the key is the input's own; a key given beside it must be that key), releases one (delete: xDel, answering the
    input), counts, and iterates the members as the inputs they follow;
  - private on a plain scalar or collection: state of the hand-written steps alone, with the
    accessors of its kind but no attribute record and no reflection (its id only keeps the order);
  - kind native (entities, objects and state machines): "<id> <name> <C++ type> native
    header=<path>" is state of the hand-written steps of a type the hand-written code declares
    in <path> (included by the generated header): a private data member name_, default-built
    before the constructor's body and destroyed with the object, reached through name() (a
    reference, and a const one on a const object). It has no attribute record, reflection,
    observer handler, mutator or notification, and the constructor arguments never set it; its
    id only keeps the order. It takes no option but header= (and gap);
  - hooks of reactors, each naming a hand-written function of the state machine:
    onrepoint=<fn>  a followed input pointed at another, non-null input (xIs over an existing
                    reactor) then runs fn() (single input) or fn(reactor, previous input) (member
                    of a collection, in place of onfollow=), unless the reactor is marked for
                    deletion
    immediate=<fn>  on a single followed input: the kivImmediate handler of each keyed reacted
                    attribute runs fn() (unless the reactor is marked for deletion)
    oncreate=<fn>   on a collection of reactors: a new reactor's constructor, once registered,
                    runs fn(reactor)
    onzombie=<fn>   on a collection of reactors: kivDoZombieReactors(flag), when the flag changes
                    the reactor's mark, switches notification, runs fn(reactor), then stores the
                    mark (so fn sees the old mark; it runs while the back pointer is still set)
  - after=<fn> on a plain collection runs the hand-written fn() after xIs changed the collection
    and after xDel removed a member;
  - a single child (child without key=) is an owned object: a declared entity or object, or a
    platform object listed in PLATFORM_OWNED. x() is the held one; xIs(args) returns the held
    one when it already answers the arguments (equal constructor arguments, or PLATFORM_OWNED's
    "same" test), lets a platform object take them instead when PLATFORM_OWNED gives an
    "update", else drops the held one and builds a new one; xDel() drops it (PLATFORM_OWNED's
    "drop" first) and returns it. With react=<attr>[,...] the state machine follows the held one
    through a reactor Kiv<Attr> (derived from the type's Notifiee), made with each new child and
    released with it; after=<fn> runs fn() after a new child was built and after one was dropped;
  - on a followed reference, owned child or collection of reactors: hook leaves the reactor's
    handlers (keyed and kivImmediate) to the hand-written part; default=<expr> on a followed
    reference or owned child that no constructor argument sets makes the constructor call
    xIs(<expr>), in declaration order after the reactors of the arguments (before prestart=);
  - option operations=<fn>[,...] of the state machine declares further hand-written void fn()
    members without attribute entries;
  - a state machine with owned children removes them, and the members of its instantiating
    collections (objects or entities built from their key), through their remove operations in
    declaration order in its destructor, after its reactors were cut off;
  - scalars and collections are plain state: their mutators notify nobody;
  - the constructor keeps the inputs (a reactor per non-null followed input) and ends with the
    hand-written handleInitialized(), then the hand-written functions of start=<fn>[,...] in
    order; the destructor runs handleDelete() (option delete), then
    kivDoZombieReactors(true), then cuts the reactors' back pointers; hasNotificationActiveIs is
    passed on to the reactors not marked for deletion; the creating function <Sm>::<Sm>Is(args)
    and, with factory, <sm>Factory(args) build it.
"""

KINDS = {"entity", "object", "sm"}
TYPE_OPTIONS = {"setup": True, "override": True, "init": True}
SM_OPTIONS = {"delete": False, "start": True, "prestart": True, "nonnull": False, "operations": True}
ATTR_OPTIONS = {"const": False, "inc": False, "react": True, "store": True, "check": False,
                "verify": True, "write": True, "control": True, "immutable": False, "reflect": True,
                "handler": True, "onfollow": True, "after": True, "follow": True, "writable": False,
                "null": False, "immediate": True, "sweep": True, "required": False, "private": False,
                "onrepoint": True, "oncreate": True, "onzombie": True, "hook": False, "init": True,
                "computed": False, "keybyvalue": False, "hashedverify": False,
                "verifywritten": False}

# Platform types a state machine may follow (react=): their notifying attributes, each with the
# key type of its keyed handler (None for an unkeyed one).
PLATFORM_OBSERVABLES = {
    "Kiv::Dir": {"entry": "Kiv::Name", "entityPtr": "Kiv::Name"},
    "Omb::NumAllocatorStatus": {"rangeExhausted": None, "allFree": None},
}
# The platform observables that also offer a Notifiee (a follower that may change them).
PLATFORM_NOTIFIEE = {"Omb::NumAllocatorStatus"}

BUILTINS = {"bool", "U8", "U16", "U32", "U64", "S8", "S16", "S32", "S64", "double",
            "Kiv::Seconds", "Kiv::String", "Kiv::Name"}
DOUBLES = {"double", "Kiv::Seconds"}
INTEGERS = {"U8", "U16", "U32", "U64", "S8", "S16", "S32", "S64"}
# Builtins passed by value; every other type goes by const reference.
BY_VALUE = {"bool", "U8", "U16", "U32", "S8", "S16", "S32"}
# Key types also passed by value (see _karg): counted strings and the platform's small handles.
KEYS_BY_VALUE = {"Kiv::Name", "Kiv::String", "Ulvix::IntfId", "Ulvix::MplsLabel",
                 "Bridging::VlanId", "L3::VrfName"}

# Platform value types usable as entity attributes, keys and parameters: header and descriptor.
PLATFORM_VALUES = {
    "Ulvix::IntfId": "Ulvix/IntfId.h",
    "Glima::Fib::FecId": "Glima/Fib/FecId.h",
    "Ulvix::IpGenPrefix": "Ulvix/IpAddr.h",
    "Ulvix::MplsLabel": "Kiv/GenericIfValue.h",
    "Ulvix::MplsLabelAction": "Ulvix/MplsLabel.h",
    "Ulvix::IpGenAddr": "Ulvix/IpAddr.h",
    "L3::VrfName": "L3/VrfName.h",
    "Bridging::VlanId": "Bridging/VlanId.h",
    "Bridging::VlanIdOrNone": "Bridging/VlanId.h",
}
# The result type of a table's control function.
CONTROL_TYPE = "KivGlima::CollectionControl"
# Platform entities that declared entities extend (base=): the header; the first id of a
# subclass's own attributes; what the base's constructor takes ("name", or "none": nothing);
# the virtual operations a subclass may override by hand (override=), with their declarations;
# and the observer handlers the base's NotifieeConst declares, which the reflection bridge of a
# subclass forwards by attribute id: (handler, id, key type or None for an unkeyed one).
PLATFORM_BASES = {
    "Kiv::Dir": {"header": "Kiv/Dir.h", "first_id": 0x182, "ctor": "name", "overrides": {},
                 "handlers": []},
    "Orrery::Mounter": {
        "header": "Orrery/Mounter.h", "first_id": 0x182, "ctor": "name",
        "overrides": {
            "doMountsComplete": "void doMountsComplete(Orrery::MountStatus mountStatus, "
                                "Kiv::Ptr<Orrery::EntityManager> const& em)",
            "handleMountStatus": "void handleMountStatus(Orrery::MountStatus mountStatus)",
        },
        "handlers": []},
    "Cli::Session::EntityCopyGlobalSessionHandler": {
        "header": "Cli/Session/EntityCopyHandler.h", "first_id": 0x202, "ctor": "none",
        "overrides": {
            "handleEntity": "bool handleEntity(Kiv::Ptr<Cli::Session::EntityCopy> const& ec, "
                            "Kiv::Ptr<Kiv::Entity> const& dest, Kiv::Ptr<Kiv::Entity const> const& src, "
                            "Kiv::String path)",
            "resolveEntityPtr": "Cli::Session::PtrTarget resolveEntityPtr("
                                "Kiv::Ptr<Cli::Session::EntityCopy> const& ec, "
                                "Kiv::Ptr<Kiv::Entity const> const& srcTarget)",
        },
        "handlers": [("onSessionStatus", 386, None), ("onCopied", 387, None),
                     ("onHandlerTable", 388, None), ("onHandlerDir", 389, None),
                     ("onExternalDest", 390, None), ("onPostAttributeCopy", 392, "Kiv::String")]},
    # The interface library's status bases (platform/Interface/): their attributes stand in the
    # platform's descriptor table (attrs: copied first into the derived descriptor's), their
    # attribute-log adapters send them (attrlog: the adapter class a derived adapter derives
    # from, the base type names of the orphan record, and the streamed attributes the derived
    # adapter decodes itself: (id, name, how, type or descriptor class) with how scalar, ref or
    # coll); base_args are the base constructor's arguments from the derived constructor's.
    "Interface::EthIntfStatus": {
        "header": "Interface/IntfStatus.h", "first_id": 0x202, "ctor": "args",
        "base_args": "intfId, nullptr, genId", "overrides": {},
        "handlers": [("onIntfConfig", 0x103, None), ("onDeviceName", 0x106, None),
                     ("onForwardingModel", 0x107, None), ("onMtu", 0x108, None),
                     ("onMaxMtu", 0x109, None), ("onOperStatus", 0x10a, None),
                     ("onOperStatusChange", 0x10b, None), ("onActive", 0x10f, None),
                     ("onActiveStatusChanges", 0x110, None), ("onAddr", 0x182, None),
                     ("onRoutedAddr", 0x183, None), ("onRawLinkStatus", 0x184, None),
                     ("onDebouncedLinkStatus", 0x185, None), ("onLinkStatus", 0x186, None),
                     ("onLastLinkStatusChangeTime", 0x187, None),
                     ("onLinkStatusChanges", 0x188, None), ("onPortId", 0x189, None),
                     ("onL2Mtu", 0x18c, None), ("onMacRxRemoteFault", 0x18d, None),
                     ("onMacRxRemoteFaultChanges", 0x18e, None),
                     ("onLastMacRxRemoteFaultChange", 0x18f, None),
                     ("onMacRxLocalFault", 0x190, None), ("onMacRxLocalFaultChanges", 0x191, None),
                     ("onLastMacRxLocalFaultChange", 0x192, None),
                     ("onMacLayerAdditionalStatus", 0x193, "Kiv::String")],
        "attrs": ("Interface::kivEthIntfStatusAttrs", 38),
        "kind": "Kiv::KindWord::entityWithAttrLog",
        "attrlog": {
            "adapter": "Interface::EthIntfStatus::KivNboAttrLogSa",
            "bases": ["Interface::EthIntfStatus", "Interface::IntfStatus"],
            "streamed": [
                (0x103, "intfConfig", "ref", "KivRefIntfConfig"),
                (0x106, "deviceName", "scalar", "Kiv::String"),
                (0x107, "forwardingModel", "scalar", "Interface::IntfForwardingModel"),
                (0x108, "mtu", "scalar", "U32"), (0x109, "maxMtu", "scalar", "U32"),
                (0x10a, "operStatus", "scalar", "Interface::IntfOperStatus"),
                (0x10b, "operStatusChange", "scalar", "Interface::OperStatusChange"),
                (0x10f, "active", "scalar", "bool"),
                (0x110, "activeStatusChanges", "scalar", "U32"),
                (0x182, "addr", "scalar", "Ulvix::EthAddr"),
                (0x183, "routedAddr", "scalar", "Ulvix::EthAddr"),
                (0x184, "rawLinkStatus", "scalar", "Interface::LinkStatus"),
                (0x185, "debouncedLinkStatus", "scalar", "Interface::LinkStatus"),
                (0x186, "linkStatus", "scalar", "Interface::LinkStatus"),
                (0x187, "lastLinkStatusChangeTime", "scalar", "double"),
                (0x188, "linkStatusChanges", "scalar", "U32"),
                (0x189, "portId", "scalar", "Interface::EthPortId"),
                (0x18c, "l2Mtu", "scalar", "U32"),
                (0x18d, "macRxRemoteFault", "scalar", "bool"),
                (0x18e, "macRxRemoteFaultChanges", "scalar", "U32"),
                (0x18f, "lastMacRxRemoteFaultChange", "scalar", "double"),
                (0x190, "macRxLocalFault", "scalar", "bool"),
                (0x191, "macRxLocalFaultChanges", "scalar", "U32"),
                (0x192, "lastMacRxLocalFaultChange", "scalar", "double"),
                (0x193, "macLayerAdditionalStatus", "coll", "KivCollMacLayerAdditionalStatus"),
            ]}},
    "Interface::IntfStatusDirBase": {
        "header": "Interface/IntfStatusDirBase.h", "first_id": 0x182, "ctor": "name",
        "overrides": {},
        "handlers": [("onGenIdMarker", 0x102, None), ("onCounterDirPath", 0x104, None),
                     ("onDropCounterDirPath", 0x105, None)],
        "attrs": ("Interface::kivIntfStatusDirBaseAttrs", 9),
        "attrlog": {
            "adapter": "Interface::IntfStatusDirBase::KivNboAttrLogSa",
            "bases": ["Interface::IntfStatusDirBase"],
            "streamed": [(0x102, "genIdMarker", "scalar", "U32"),
                         (0x104, "counterDirPath", "scalar", "Kiv::String"),
                         (0x105, "dropCounterDirPath", "scalar", "Kiv::String")]}},
}
# Platform entities built without arguments that a declared entity may own as a single child.
PLATFORM_CHILDREN = {
    "Cli::Session::AttributeFilter": "Cli/Session/EntityCopy.h",
}
# Platform counted objects usable as parameters and references.
PLATFORM_OBJECTS = {
    "Omb::DumpContext": "Omb/Dump.h",
    "Kiv::Entity": "Kiv/Entity.h",
    "Kiv::Dir": "Kiv/Dir.h",
    "Orrery::EntityManager": "Orrery/EntityManager.h",
    "Omb::TimerWheel": "Omb/TimerWheel.h",
    "Omb::NumAllocatorConfig": "Omb/NumAllocator.h",
    "Omb::NumAllocatorStatus": "Omb/NumAllocator.h",
    "Omb::NumAllocator": "Omb/NumAllocator.h",
    "Kiv::Clock": "Kiv/Clock.h",
}
# Platform counted objects a state machine owns as a single child (child without key=): the
# parameters of its xIs; the expression that builds one from them; "same", the test (on the held
# one, `held`) that the held one already answers these arguments, which keeps it; "update", what
# the held one does with the arguments instead of being replaced (None: replaced); "drop", what a
# held one does before the state machine lets it go (None: nothing).
PLATFORM_OWNED = {
    "Omb::NumAllocatorConfig": {
        "params": "Omb::Range range",
        "create": "Kiv::allocate<Omb::NumAllocatorConfig>(range)",
        "same": None, "update": "held->rangeIs(range)", "drop": None},
    "Omb::NumAllocator": {
        "params": "Kiv::Ptr<Omb::NumAllocatorConfig> const& config, "
                  "Kiv::Ptr<Omb::NumAllocatorStatus> const& status, Kiv::Ptr<Kiv::Clock> const& clock",
        "create": "Omb::NumAllocator::NumAllocatorIs(config, status, clock)",
        "same": "held->config() == config && held->status() == status && held->clock() == clock",
        "update": None, "drop": "held->hasNotificationActiveIs(false)"},
}

# Attribute flag words.
FLAG_SCALAR = 0xb80003ff
FLAG_COLLECTION = 0xb80103ff
FLAG_FUNCTION = 0x101000ff
FLAG_REFERENCE = 0x200000

_declared = {}

# Extensions add to what is generated for an entity or object (the attribute-log adapter is one).
# Each is an object (a module) with any of these functions, each given the type declaration:
#   class_members(t)     lines inside the class, in its public part, after the framework overrides
#   after_class(t)       lines after the observer classes in the header (nested class bodies ...)
#   source(t)            lines of the source, before the descriptor
#   reflection_members(t) lines inside the reflection class _kiv_<Ns>_<X> (static members)
#   descriptor_fields(t) a dict overriding descriptor fields by name: "newEntityForAttrLog",
#                        "childAttrLogIs" (C++ expressions of the entry points)
#   write_gate(t, m)     lines a mutator of attribute m runs once it knows it will change
#                        something, before it does (the attribute log's read-only refusal)
EXTENSIONS = []


def _gate(t, m, indent="   "):
    out = []
    for ext in EXTENSIONS:
        fn = getattr(ext, "write_gate", None)
        if fn:
            out.extend(indent + line for line in fn(t, m))
    return out


def _extend(hook, t):
    out = []
    for ext in EXTENSIONS:
        fn = getattr(ext, hook, None)
        if fn:
            out.extend(fn(t))
    return out


def _descriptor_field(t, name, default):
    for ext in EXTENSIONS:
        fn = getattr(ext, "descriptor_fields", None)
        if fn and name in fn(t):
            return fn(t)[name]
    return default


def _err(where, message):
    return where.error(message)


def _cap(name):
    return name[0].upper() + name[1:]


def _lower(name):
    return name[0].lower() + name[1:]


def _decl(type_text):
    return _declared.get(type_text)


def _is_enum(type_text):
    t = _decl(type_text)
    return t is not None and t.kind == "enum"


def _is_ref_type(type_text):
    t = _decl(type_text)
    return (t is not None and t.kind in ("entity", "object", "sm")) or type_text in PLATFORM_OBJECTS


def _known(type_text):
    return (type_text in BUILTINS or type_text in _declared or type_text in PLATFORM_VALUES
            or type_text in PLATFORM_OBJECTS or type_text == CONTROL_TYPE)


def _parse_params(where, text):
    params = []
    if not text:
        return params
    for part in text.split(","):
        name, colon, type_text = part.partition(":")
        if not colon or not name or not type_text:
            raise _err(where, "expected <name>:<Type> in '%s'" % text)
        params.append((name, type_text))
    return params


def _ctor_args(t):
    if "ctor" not in t.options and t.kind == "entity":
        return [("name", "Kiv::Name")]   # an entity is built from its name unless told otherwise
    if t.options.get("ctor") == "none":
        return []
    return _parse_params(t.where, t.options.get("ctor", ""))


def _stored(t):
    return [m for m in t.members if m.kind in ("scalar", "collection", "reference", "child")]


def _immutable(m):
    """A scalar or reference set once by the constructor: no setter, no observer handler."""
    return m.kind in ("scalar", "reference") and "immutable" in m.options


def _notifying(t):
    return [m for m in t.members if m.kind in ("scalar", "collection", "reference", "child", "table")
            and not _immutable(m)]


def _tables(t):
    return [m for m in t.members if m.kind == "table"]


def _keyed(m):
    """A collection, instantiating collection or table: three handlers, iteration by key."""
    return m.kind in ("collection", "table") or _inst(m)


def _table_map(m):
    return "Kiv%sTable" % _cap(m.name)


def _table_member(m):
    return "Kiv%sMember" % _cap(m.name)


# A table member is held as a class of its own derived from its table type, whose construction,
# destruction, attachment and re-parenting are defined out of line in a table unit
# (<Unit>GenTables<N>.cpp, TABLES_PER_UNIT tables each). Those are the operations that instantiate
# the table's engine (its writers, readers and their virtual functions); the owner's unit only calls
# them, so each table's engine is compiled once, in a unit of its own, beside the others.
TABLES_PER_UNIT = 2


def _table_member_class(t, m):
    tm, tc = _table_map(m), _table_member(m)
    return [
        "   class %s : public %s {" % (tc, tm),
        "   public:",
        "      %s();" % tc,
        "      ~%s() override;" % tc,
        "      void entity(Kiv::String const& name, %s* owner, KeyMember keyNotify, PlainMember collectionNotify,"
        % t.short,
        "                  PlainMember mountStatusNotify);",
        "      void handleParent();",
        "   };",
    ]


def table_units(sf):
    """The tables of a schema file's entities, TABLES_PER_UNIT to a table unit: [[(type, member)]]."""
    tables = [(t, m) for t in sf.types if t.kind in KINDS and t.kind != "sm" for m in _tables(t)]
    return [tables[i:i + TABLES_PER_UNIT] for i in range(0, len(tables), TABLES_PER_UNIT)]


def emit_table_unit(chunk):
    """The out-of-line operations of the table members of a table unit (see _table_member)."""
    out = []
    for t, m in chunk:
        tm, c = _table_map(m), "%s::%s" % (t.name, _table_member(m))
        short = _table_member(m)
        out.extend([
            "// %s::%s" % (t.name, m.name),
            "%s::%s() = default;" % (c, short),
            "%s::~%s() = default;" % (c, short),
            "void %s::entity(Kiv::String const& name, %s* owner, KeyMember keyNotify, "
            "PlainMember collectionNotify, PlainMember mountStatusNotify) {" % (c, t.name),
            "   %s::entity(name, owner, keyNotify, collectionNotify, mountStatusNotify);" % tm,
            "}",
            "void %s::handleParent() { %s::handleParent(); }" % (c, tm),
            "",
        ])
    return out


def _table_counters(m):
    return "kiv%sCounters_" % _cap(m.name)


def _table_bundle(m):
    k = m.options["key"]
    vw = "KivGlima::TableValue<%s, %s>" % (m.type, k)
    store = m.options.get("store", "fixed")
    if store == "fixed":
        ops = "Glima::FixedSizeOps<%s, %s, Glima::ConquerWriter>" % (k, vw)
    else:
        ops = "Glima::VariableSizeOps<%s, %s, %s, %s, Glima::ConquerWriter>" % (
            k, m.type, vw, store.split(":", 1)[1])
    return vw, ops


def _setup(t):
    """The constructor's steps over the tables: ("attach" | "counters", table attribute)."""
    tables = [m.name for m in _tables(t)]
    if "setup" not in t.options:
        return [("attach", n) for n in tables] + [("counters", n) for n in tables]
    steps = []
    for word in t.options["setup"].split(","):
        what, colon, name = word.partition(":")
        steps.append((what, name))
    return steps


def _control_of(t, m):
    """The table a control function answers, or None."""
    if m.kind != "function" or "control" not in m.options:
        return None
    return next(x for x in t.members if x.name == m.options["control"])


def _declared_base(t):
    """The declared entity or object that t extends, or None (a platform base or none)."""
    b = t.options.get("base")
    return _declared.get(b) if b else None


def _chain(t):
    """t and its declared bases, root first."""
    out = [t]
    b = _declared_base(t)
    while b is not None:
        out.insert(0, b)
        b = _declared_base(b)
    return out


def _root(t):
    return _chain(t)[0]


def _notifying_all(t):
    """The notifying attributes of t and of its declared bases, root first."""
    return [m for x in _chain(t) for m in _notifying(x)]


def _named(t):
    """Whether an entity is built from its framework name (else its name is empty)."""
    return t.kind == "entity" and _ctor_args(t)[:1] == [("name", "Kiv::Name")]


def _base_args(t):
    """The leading constructor arguments that t passes to a declared base built from arguments
    other than its name."""
    b = _declared_base(t)
    if b is None or _named(b):
        return []
    return _ctor_args(b)


def _attr_args(t):
    """The constructor arguments that initialise attributes of the type's own."""
    args = _ctor_args(t)
    if PLATFORM_BASES.get(_base(t), {}).get("ctor") == "args":
        return []   # every argument goes to the platform base's constructor
    return args[1:] if _named(t) else args[len(_base_args(t)):]


def _member_args(m):
    """The constructor arguments of an instantiating collection's members after the key."""
    return _ctor_args(_decl(m.type))[1:]


def _overrides(t):
    """(function name, expression or None) for each virtual function t answers (override=)."""
    out = []
    for word in t.options.get("override", "").split(",") if t.options.get("override") else []:
        name, colon, expr = word.partition(":")
        out.append((name, expr if colon else None))
    return out


def _inherited_function(t, name):
    """The function attribute `name` of one of t's declared bases, or None."""
    for b in _chain(t)[:-1]:
        for m in b.members:
            if m.kind == "function" and m.name == name:
                return m
    return None


def _inst(m):
    """An instantiating collection: children built from their key, owned by the entity."""
    return m.kind == "child" and "key" in m.options


def _object_members(m):
    """An instantiating collection of counted objects (no name, no parent)."""
    return _inst(m) and _decl(m.type) is not None and _decl(m.type).kind == "object"


def _reacts(m):
    """The reacted attributes of a followed input."""
    return m.options["react"].split(",") if "react" in m.options else []


def _ref_coll(m):
    """A collection of counted objects filed under one of their attributes."""
    return m.kind == "collection" and _is_ref_type(m.type) and "keyattr" in m.options


def _keyed_refs(m):
    """A collection of counted objects under keys of their own (no keyattr=): xIs(key, p), a
    null p removing."""
    return m.kind == "collection" and _is_ref_type(m.type) and "keyattr" not in m.options \
        and "react" not in m.options


def _self_keyed(m):
    """A collection of plain values filed under one of their own attributes (keyattr=)."""
    return m.kind == "collection" and not _is_ref_type(m.type) and "keyattr" in m.options


def _value_alone(m):
    """A collection whose insert takes the member alone and files it under its key attribute."""
    return _ref_coll(m) or _self_keyed(m)


def _key_of(m, v):
    """The C++ expression of the key of member `v` of a collection keyed by its members."""
    return "%s%s%s()" % (v, "->" if _ref_coll(m) else ".", m.options["keyattr"])


def _base(t):
    return t.options.get("base") or ("Kiv::Entity" if t.kind == "entity" else "Kiv::PtrInterface")


# Platform entity types that generated entities may extend.
PLATFORM_ENTITY_BASES = set(PLATFORM_BASES)


def _child_args(type_text):
    """The constructor arguments of a child type (a platform child is built without any)."""
    return [] if type_text in PLATFORM_CHILDREN else _ctor_args(_decl(type_text))


def _derived(t):
    """An entity or object whose base already has the notifiee-list handle."""
    return _base(t) not in ("Kiv::Entity", "Kiv::PtrInterface")


def _list(t):
    """The notifiee-list handle as the generated code names it."""
    return "*notifieeList()" if _derived(t) else "kivNotifieeList_"


def _observer_base(type_text):
    """The NotifieeConst class of an observable type."""
    if type_text in ("Kiv::Entity", "Kiv::Dir"):
        return "%s::NotifieeConst" % type_text
    return "%s::NotifieeConst" % type_text


def _base_descriptor(t):
    if t.kind == "sm":
        return "nullptr"
    b = _base(t)
    if b == "Kiv::Entity":
        return "&Kiv::Entity::_kivType"
    if b == "Kiv::PtrInterface":
        return "&Kiv::PtrInterface::_kivType"
    if b in PLATFORM_ENTITY_BASES:
        return "&%s::_kivType" % b
    return "&%s" % _declared[b].descriptor


def check(declared):
    """Checks the entity and object declarations against each other and the known types."""
    _declared.clear()
    _declared.update(declared)
    for t in declared.values():
        for m in getattr(t, "natives", []):
            if t.kind not in KINDS:
                raise _err(m.where, "%s::%s: a native member belongs to an entity, object or state "
                           "machine" % (t.name, m.name))
            if "header" not in m.options:
                raise _err(m.where, "%s::%s: a native member names the header declaring %s "
                           "(header=<path>)" % (t.name, m.name, m.type))
            extra = sorted(set(m.options) - {"header", "gap"})
            if extra:
                raise _err(m.where, "%s::%s: a native member takes no option but header= (found %s)"
                           % (t.name, m.name, ", ".join(extra)))
    for t in declared.values():
        if t.kind not in KINDS:
            continue
        for m in t.members:
            if m.kind == "set":
                # A set is a collection of bool keyed by its members, each holding true.
                if "key" in m.options:
                    raise _err(m.where, "%s::%s: a set is keyed by its member type; no key=" % (t.name, m.name))
                m.kind, m.options["key"], m.type, m.options["_set"] = "collection", m.type, "bool", True
    for t in declared.values():
        if t.kind not in KINDS:
            continue
        base = _base(t)
        if base not in ("Kiv::Entity", "Kiv::PtrInterface") and not (
                t.kind == "entity" and base in PLATFORM_ENTITY_BASES):
            b = _decl(base)
            if b is None or b.kind != t.kind:
                raise _err(t.where, "%s: base %s is not a declared %s" % (t.name, base, t.kind))
            bargs = _ctor_args(b)
            if bargs != ([("name", "Kiv::Name")] if t.kind == "entity" else []) and (
                    not bargs or _ctor_args(t)[:len(bargs)] != bargs):
                raise _err(t.where, "%s: base %s is built from %s: ctor= must begin with those "
                           "arguments" % (t.name, base, ",".join("%s:%s" % a for a in bargs)))
        for name, expr in _overrides(t):
            f = _inherited_function(t, name)
            offered = PLATFORM_BASES.get(_base(_root(t)), {}).get("overrides", {})
            if f is None and name in offered:
                continue
            if f is None or "virtual" not in f.options:
                raise _err(t.where, "%s: override=%s names no virtual function of a base (of the "
                           "platform base %s: %s)" % (t.name, name, _base(_root(t)),
                                                      ", ".join(sorted(offered)) or "none"))
        if "init" in t.options:
            f = next((m for m in t.members if m.name == t.options["init"]), None)
            if t.kind == "sm" or f is None or f.kind != "function" or f.options.get("params"):
                raise _err(t.where, "%s: init=%s names no function attribute of the type without "
                           "parameters" % (t.name, t.options["init"]))
        args = _ctor_args(t)
        if t.kind == "entity" and not args and t.options.get("ctor") != "none":
            raise _err(t.where, "%s: an entity is built from its name, its key (ctor=) or "
                       "nothing (ctor=none)" % t.name)
        if "dir" in t.options and (t.kind != "entity" or args != [("name", "Kiv::Name")]):
            raise _err(t.where, "%s: dir needs an entity whose only constructor argument is its "
                       "name" % t.name)
        by_name = {m.name: m for m in t.members}
        tables = [m.name for m in t.members if m.kind == "table"]
        if tables and t.kind != "entity":
            raise _err(t.where, "%s: only an entity holds table attributes" % t.name)
        if "setup" in t.options:
            steps = []
            for word in t.options["setup"].split(","):
                what, colon, name = word.partition(":")
                if what not in ("attach", "counters") or name not in tables:
                    raise _err(t.where, "%s: setup step '%s' is not attach:<table> or "
                               "counters:<table>" % (t.name, word))
                steps.append((what, name))
            for what in ("attach", "counters"):
                if sorted(n for w, n in steps if w == what) != sorted(tables):
                    raise _err(t.where, "%s: setup must %s every table exactly once"
                               % (t.name, "attach" if what == "attach" else "register the counters of"))
        for m in t.members:
            if "keybyvalue" in m.options and not (m.kind == "collection" or _inst(m)):
                raise _err(m.where, "%s::%s: keybyvalue belongs to collections and instantiating "
                           "collections" % (t.name, m.name))
            if m.kind == "table":
                if not _known(m.options["key"]) or _is_ref_type(m.options["key"]):
                    raise _err(m.where, "%s::%s: unusable key type %s"
                               % (t.name, m.name, m.options["key"]))
                v = _decl(m.type)
                if v is None or v.kind not in ("value", "bounded", "flags"):
                    raise _err(m.where, "%s::%s: a table holds a declared value type, not %s"
                               % (t.name, m.name, m.type))
                store = m.options.get("store", "fixed")
                if store != "fixed" and not (store.startswith("variable:")
                                             and store.split(":", 1)[1].isdigit()):
                    raise _err(m.where, "%s::%s: store=fixed or store=variable:<bytes>"
                               % (t.name, m.name))
                if "verify" in m.options:
                    f = by_name.get(m.options["verify"])
                    ps = _parse_params(f.where, f.options.get("params", "")) if f else []
                    if f is None or f.kind != "function" or "const" not in f.options or \
                            len(ps) != 1 or ps[0][1] != m.options["key"]:
                        raise _err(m.where, "%s::%s: verify= names a const function attribute whose "
                                   "one parameter is a %s" % (t.name, m.name, m.options["key"]))
                if "hashedverify" in m.options and "verify" not in m.options:
                    raise _err(m.where, "%s::%s: hashedverify needs verify=" % (t.name, m.name))
                if "verifywritten" in m.options and "hashedverify" not in m.options:
                    raise _err(m.where, "%s::%s: verifywritten needs hashedverify" % (t.name, m.name))
            elif any(o in m.options for o in ("store", "write", "verify", "hashedverify", "verifywritten")) or (
                    "check" in m.options and not _inst(m)):
                raise _err(m.where, "%s::%s: store, verify and write belong to table attributes, check "
                           "to tables and instantiating collections" % (t.name, m.name))
            if "control" in m.options:
                target = by_name.get(m.options["control"])
                if m.kind != "function" or m.type != CONTROL_TYPE or target is None or \
                        target.kind != "table":
                    raise _err(m.where, "%s::%s: control= belongs on a function of type %s and "
                               "names a table attribute" % (t.name, m.name, CONTROL_TYPE))
        for name, type_text in _attr_args(t):
            m = by_name.get(name)
            if m is None or m.kind not in ("scalar", "reference") or m.type != type_text:
                raise _err(t.where, "%s: constructor argument %s:%s names no scalar or reference "
                           "attribute of that name and type" % (t.name, name, type_text))
        for m in t.members:
            if "react" in m.options:
                target = _decl(m.type)
                platform = m.type in PLATFORM_OBSERVABLES and m.kind == "reference"
                if t.kind != "sm" or m.kind not in ("reference", "collection", "child") or \
                        _inst(m) or not platform and (
                        target is None or target.kind not in ("entity", "object")):
                    raise _err(m.where, "%s::%s: react= belongs on a state machine's reference to a "
                               "declared entity or object (or a followed platform type), on its "
                               "single owned child of one, or on its collection of them"
                               % (t.name, m.name))
                for a in _reacts(m):
                    if platform:
                        known = a in PLATFORM_OBSERVABLES[m.type]
                    else:
                        known = any(x.name == a and x.kind in ("scalar", "collection", "reference",
                                                              "child", "table")
                                    for x in target.members)
                    if not known:
                        raise _err(m.where, "%s::%s: %s has no notifying attribute %s"
                                   % (t.name, m.name, m.type, a))
                if m.kind == "collection":
                    ka = m.options.get("keyattr")
                    if not any(x.name == ka and x.kind in ("scalar", "reference") and
                               x.type == m.options["key"] for x in target.members) and not (
                            ka == "name" and target.kind == "entity" and
                            m.options["key"] == "Kiv::Name"):
                        raise _err(m.where, "%s::%s: a collection of reactors needs keyattr=<an "
                                   "attribute of %s of type %s>" % (t.name, m.name, m.type,
                                                                   m.options["key"]))
                    continue
            for o in ("handler", "onfollow", "onrepoint", "oncreate", "onzombie", "immediate"):
                if o in m.options and "react" not in m.options:
                    raise _err(m.where, "%s::%s: %s= belongs on a followed input (react=)"
                               % (t.name, m.name, o))
            for o in ("onfollow", "oncreate", "onzombie"):
                if o in m.options and m.kind != "collection":
                    raise _err(m.where, "%s::%s: %s= belongs on a collection of reactors"
                               % (t.name, m.name, o))
            if "immediate" in m.options and m.kind != "reference":
                raise _err(m.where, "%s::%s: immediate= belongs on a single followed input"
                           % (t.name, m.name))
            if "required" in m.options and (t.kind != "sm" or m.kind != "reference" or
                                            m.name not in {n for n, _ in _attr_args(t)}):
                raise _err(m.where, "%s::%s: required belongs on a state machine's reference that "
                           "a constructor argument sets" % (t.name, m.name))
            if "handler" in m.options and ":" in m.options["handler"]:
                for word in m.options["handler"].split(","):
                    a, colon, fn = word.partition(":")
                    if not colon or not fn or a not in _reacts(m):
                        raise _err(m.where, "%s::%s: handler=<attr>:<fn>,... names reacted "
                                   "attributes" % (t.name, m.name))
            if "after" in m.options and (t.kind != "sm" or m.kind not in ("collection", "child")
                                         or _inst(m) or "react" in m.options and m.kind != "child"):
                raise _err(m.where, "%s::%s: after= belongs on a state machine's plain collection "
                           "or single owned child" % (t.name, m.name))
            if t.kind == "sm" and m.kind == "child" and not _inst(m):
                c = _decl(m.type)
                if m.type not in PLATFORM_OWNED and (c is None or c.kind not in ("entity", "object")):
                    raise _err(m.where, "%s::%s: a state machine's single child is a declared entity "
                               "or object or a platform object it may own (%s)"
                               % (t.name, m.name, ", ".join(sorted(PLATFORM_OWNED))))
                continue
            if t.kind == "sm" and m.kind == "child":
                c = _decl(m.type)
                cargs = _ctor_args(c) if c is not None else []
                if c is None or c.kind not in ("object", "entity") or len(cargs) != 1 or \
                        cargs[0][1] != m.options["key"]:
                    raise _err(m.where, "%s::%s: a state machine's instantiating collection holds "
                               "objects or entities built from their key alone"
                               % (t.name, m.name))
                continue
            if "writable" in m.options and m.kind != "reference" and not _keyed_refs(m) and not (
                    m.kind == "function" and _is_ref_type(m.type)):
                raise _err(m.where, "%s::%s: writable belongs on a reference, a collection of "
                           "references under keys of their own or a function answering a counted "
                           "object" % (t.name, m.name))
            if "init" in m.options and (m.kind != "child" or "key" in m.options):
                raise _err(m.where, "%s::%s: init belongs on an owned child" % (t.name, m.name))
            if "null" in m.options and (m.kind != "reference" or "immutable" in m.options or
                                        t.kind == "sm"):
                raise _err(m.where, "%s::%s: null belongs on a settable reference of an entity or "
                           "object" % (t.name, m.name))
            if "follow" in m.options:
                f = by_name.get(m.options["follow"])
                if t.kind != "sm" or not _ref_coll(m) or f is None or f.kind != "collection" or \
                        "react" not in f.options or f.type != m.type or \
                        f.options["key"] != m.options["key"]:
                    raise _err(m.where, "%s::%s: follow= names a collection of reactors over the "
                               "same type and key" % (t.name, m.name))
            if m.kind == "table":
                continue
            if m.kind == "function" and "control" in m.options:
                continue
            if m.kind == "constant":
                if "value" not in m.options or not _known(m.type) or _is_ref_type(m.type):
                    raise _err(m.where, "%s::%s: a constant needs a value type and value=<expr>"
                               % (t.name, m.name))
                continue
            if m.kind == "function":
                if m.type != "void" and not _known(m.type):
                    raise _err(m.where, "%s::%s: unknown result type %s" % (t.name, m.name, m.type))
                if "value" in m.options and "virtual" in m.options and "const" in m.options:
                    continue
                if "hook" not in m.options:
                    raise _err(m.where, "%s::%s: an entity's function attribute is hand-written "
                               "(option hook)" % (t.name, m.name))
                for _, pt in _parse_params(m.where, m.options.get("params", "")):
                    if not _known(pt):
                        raise _err(m.where, "%s::%s: unknown parameter type %s"
                                   % (t.name, m.name, pt))
                continue
            if m.kind == "child" and m.type in PLATFORM_CHILDREN:
                if _inst(m):
                    raise _err(m.where, "%s::%s: a platform child is a single member (no key=)"
                               % (t.name, m.name))
                continue
            if m.kind == "child":
                c = _decl(m.type)
                if c is None or not (c.kind == "entity" or (c.kind == "object" and _inst(m))):
                    raise _err(m.where, "%s::%s: a child needs a declared entity type (or, in an "
                               "instantiating collection, an object type), not %s"
                               % (t.name, m.name, m.type))
                if _inst(m) and (not _ctor_args(c) or _ctor_args(c)[0][1] != m.options["key"]):
                    raise _err(m.where, "%s::%s: the members of an instantiating collection are "
                               "built from their key first; %s is not built from one %s"
                               % (t.name, m.name, m.type, m.options["key"]))
                continue
            if not _known(m.type):
                raise _err(m.where, "%s::%s: unknown type %s (not a builtin, not declared, not a "
                           "known platform type)" % (t.name, m.name, m.type))
            if m.kind == "reference" and not _is_ref_type(m.type):
                raise _err(m.where, "%s::%s: a reference needs an entity or object type, not %s"
                           % (t.name, m.name, m.type))
            if m.kind == "scalar" and _is_ref_type(m.type):
                raise _err(m.where, "%s::%s: %s is a counted object: declare the attribute as a "
                           "reference" % (t.name, m.name, m.type))
            if _keyed_refs(m) and t.kind == "sm":
                raise _err(m.where, "%s::%s: a state machine's collection of %s needs keyattr= "
                           "(and react= to follow them)" % (t.name, m.name, m.type))
            if _ref_coll(m):
                member = _decl(m.type)
                ka = m.options.get("keyattr")
                keyed = member is not None and any(
                    x.name == ka and x.kind in ("scalar", "reference") and x.type == m.options["key"]
                    for x in member.members)
                if ka == "name" and member is not None and member.kind == "entity":
                    keyed = m.options["key"] == "Kiv::Name"
                if not keyed:
                    raise _err(m.where, "%s::%s: a collection of %s needs keyattr=<an attribute of "
                               "%s of type %s>" % (t.name, m.name, m.type, m.type, m.options["key"]))
            if _self_keyed(m):
                member = _decl(m.type)
                ka = m.options["keyattr"]
                if member is None or member.kind not in ("value", "bounded", "flags") or not any(
                        x.name == ka and x.kind in ("mutable", "immutable") and
                        x.type == m.options["key"] for x in member.members):
                    raise _err(m.where, "%s::%s: keyattr=%s needs a declared value type with a stored "
                               "attribute %s of type %s" % (t.name, m.name, ka, ka, m.options["key"]))
            if m.kind == "collection":
                if not _known(m.options["key"]) or _is_ref_type(m.options["key"]):
                    raise _err(m.where, "%s::%s: unusable key type %s"
                               % (t.name, m.name, m.options["key"]))
            if "immutable" in m.options and (m.kind not in ("scalar", "reference") or
                                             m.name not in {n for n, _ in _attr_args(t)}):
                raise _err(m.where, "%s::%s: immutable belongs on a scalar or reference that a "
                           "constructor argument sets" % (t.name, m.name))
            if "inc" in m.options and (m.kind not in ("scalar", "collection") or m.type not in INTEGERS
                                       or _value_alone(m)):
                raise _err(m.where, "%s::%s: inc needs an integer scalar or a collection of integers"
                           % (t.name, m.name))
            if m.kind == "scalar" and _is_enum(m.type):
                e = _decl(m.type)
                d = m.options.get("default")
                if d is None and not any(x.id == 0 for x in e.members):
                    raise _err(m.where, "%s::%s: %s has no enumerator 0: name a default"
                               % (t.name, m.name, m.type))
                if d is not None and not any(x.name == d for x in e.members):
                    raise _err(m.where, "%s::%s: default %s is not an enumerator of %s"
                               % (t.name, m.name, d, m.type))


def _header_for(type_text, sf):
    if type_text in PLATFORM_BASES:
        return PLATFORM_BASES[type_text]["header"]
    if type_text in PLATFORM_CHILDREN:
        return PLATFORM_CHILDREN[type_text]
    if type_text in PLATFORM_VALUES:
        return PLATFORM_VALUES[type_text]
    if type_text in PLATFORM_OBJECTS:
        return PLATFORM_OBJECTS[type_text]
    t = _decl(type_text)
    if t is not None and t.schema_file is not sf:
        return t.schema_file.hand_header
    return None


def header_includes(sf):
    """The extra includes of a schema file's generated header."""
    if not any(t.kind in KINDS for t in sf.types):
        return []
    headers = set()
    for t in sf.types:
        if t.kind not in KINDS:
            continue
        types = [m.type for m in t.members]
        types.extend(m.options["key"] for m in t.members if "key" in m.options)
        for m in t.members:
            types.extend(pt for _, pt in _parse_params(m.where, m.options.get("params", "")))
        if _base(t) not in ("Kiv::Entity", "Kiv::PtrInterface"):
            types.append(_base(t))
        for type_text in types:
            h = _header_for(type_text, sf)
            if h:
                headers.add(h)
        headers.update(m.options["header"] for m in t.natives)
    out = ['#include "Kiv/Entity.h"', '#include "Kiv/GenericIfEntity.h"',
           '#include "Kiv/GenericIfPlatform.h"', '#include "Kiv/GenericIfValue.h"',
           '#include "Kiv/HashMap2018.h"',
           '#include "Kiv/NotifieeList.h"', '#include "Kiv/Ptr.h"']
    if any(_tables(t) for t in sf.types if t.kind in KINDS):
        out.extend(['#include "Glima/ConquerWriter.h"', '#include "Glima/Operations.h"',
                    '#include "KivGlima/CollectionControl.h"', '#include "KivGlima/TableOwner.h"'])
    out.extend('#include "%s"' % h for h in sorted(headers))
    return out


# ---------------------------------------------------------------------------------------------
# C++ spelling of types

def _cxx(type_text):
    """The C++ type of a stored value of the type."""
    if _is_ref_type(type_text):
        return "Kiv::Ptr<%s const>" % type_text
    return type_text


def _mcxx(m):
    """The C++ type of a stored attribute (of a collection's member, of a function's result): a
    writable one holds its object non-const."""
    if "writable" in m.options and _is_ref_type(m.type):
        return "Kiv::Ptr<%s>" % m.type
    return _cxx(m.type)


def _mparam(m):
    if "writable" in m.options and _is_ref_type(m.type):
        return "Kiv::Ptr<%s> const&" % m.type
    return _param(m.type)


def _param(type_text):
    """The C++ parameter type of an argument of the type."""
    if type_text in BY_VALUE or _is_enum(type_text):
        return type_text
    return "%s const&" % _cxx(type_text)


def _karg(m):
    """The C++ parameter type of the key of keyed attribute m, one form wherever it is passed: by
    value for KEYS_BY_VALUE and enumerations, and with keybyvalue (not on a table); else by const
    reference."""
    k = m.options["key"]
    if m.kind != "table" and (k in BY_VALUE or k in KEYS_BY_VALUE or _is_enum(k)
                              or "keybyvalue" in m.options):
        return k
    return "%s const&" % k


def _key_in(m):
    """The key parameter of an operation that removes or announces a member, and the lines that
    open its body: a key passed by reference is copied first, as it may live in the member the
    operation removes (xDelAll passes each member's own key) or that an observer removes."""
    if not _karg(m).endswith(" const&"):
        return "%s key" % _karg(m), []
    return "%s kivKey" % _karg(m), ["   %s const key = kivKey;" % m.options["key"]]


def _descriptor(type_text):
    if type_text == "void":
        return "nullptr"
    if type_text in BUILTINS:
        return "&Kiv::Builtin<%s>::_kivType" % type_text
    if type_text == "Kiv::Entity":
        return "&Kiv::Entity::_kivType"
    if type_text in PLATFORM_VALUES:
        return "&Kiv::PlatformType<%s>::_kivType" % type_text
    if type_text in PLATFORM_OBJECTS:
        return "&Kiv::PtrInterface::_kivType"
    if type_text in PLATFORM_CHILDREN:
        return "&%s::_kivType" % type_text
    if type_text == CONTROL_TYPE:
        return "&KivGlima::CollectionControl::_kivType"
    return "&%s" % _declared[type_text].descriptor


def _default(m):
    d = m.options.get("default")
    if _is_enum(m.type):
        e = _decl(m.type)
        name = d if d is not None else next(x.name for x in e.members if x.id == 0)
        return "%s::%s_" % (e.namespace, name)
    if d is not None:
        return d
    if m.type == "bool":
        return "false"
    if m.type in INTEGERS or m.type in DOUBLES:
        return "0"
    return None


def _flags(m):
    if "flags" in m.options:
        return int(m.options["flags"], 0)
    if m.kind == "function":
        return FLAG_FUNCTION
    f = FLAG_COLLECTION if _keyed(m) else FLAG_SCALAR
    if m.kind in ("reference", "child") or _is_ref_type(m.type):
        f |= FLAG_REFERENCE
    return f


def _node(m):
    if "react" in m.options and m.kind == "collection":
        return "Kiv%sNode" % _cap(m.name)   # Kiv<Attr> is the reactor class
    return "Kiv%s" % _cap(m.name)


def _coll(m):
    return "Kiv%sColl" % _cap(m.name)


def _function_sig(m, qualified=None):
    params = _parse_params(m.where, m.options.get("params", ""))
    ps = ", ".join("%s %s" % (_param(pt), n) for n, pt in params)
    name = "%s::%s" % (qualified, m.name) if qualified else m.name
    ret = "void" if m.type == "void" else _mcxx(m)
    return "%s %s(%s)%s" % (ret, name, ps, " const" if "const" in m.options else "")


def _ctor_params(t):
    by_name = {m.name: m for m in t.members}
    return ", ".join("%s %s" % (_mparam(by_name[n]) if n in by_name else _param(pt), n)
                     for n, pt in _ctor_args(t))


# ---------------------------------------------------------------------------------------------
# Header

def emit_header(t):
    if t.kind == "sm":
        return _emit_sm_header(t)
    short = t.short
    base = _base(t)
    out = ["// %s (%s:%d)" % (t.name, t.schema_file.rel, t.where.line)]
    out.extend(_nested_forwards(t))
    out.append("class %s : public %s {" % (short, base))
    out.append("   KIV_ALLOC_TRACKED()")
    out.append("")
    out.append("public:")
    out.append("   class NotifieeConst;")
    out.append("   class Notifiee;")
    out.extend(_nested_aliases(t))
    for m in t.members:
        if m.kind != "collection" and not _inst(m):
            continue
        k, v = m.options["key"], "Kiv::Ptr<%s>" % m.type if _inst(m) else _mcxx(m)
        out.append("   class %s : public Kiv::HashMap2018NodeExternKey<%s, %s> {" % (_node(m), k, v))
        out.append("   public:")
        out.append("      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;")
        out.append("   };")
        out.append("   using %s = Kiv::HashMap2018<%s, %s, %s>;" % (_coll(m), _node(m), k, v))
    for m in _tables(t):
        vw, ops = _table_bundle(m)
        out.append("   using %s = KivGlima::KivGlimaMap<%s, %s, %s, %s>;"
                   % (_table_map(m), short, vw, m.options["key"], ops))
    for m in _tables(t):
        out.extend(_table_member_class(t, m))
    out.append("")
    out.append("   static Kiv::KivType const _kivType;")
    out.append("")
    out.append("   explicit %s(%s);" % (short, _ctor_params(t)))
    out.append("   ~%s() override;" % short)
    out.append("")
    if not _derived(t):
        out.append("   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }")
    out.append("   Kiv::KivType const* fwkType() const override { return &_kivType; }")
    for name, expr in _overrides(t):
        f = _inherited_function(t, name)
        sig = _function_sig(f) if f is not None else \
            PLATFORM_BASES[_base(_root(t))]["overrides"][name]
        if expr is None:
            out.append("   %s override;" % sig)
        else:
            out.append("   %s override { return %s; }" % (sig, expr))
    if _tables(t):
        out.append("   void handleParent(Kiv::Ptr<Kiv::Entity> const& parent) override;")
    if t.kind == "entity" and t.options.get("attrlog"):
        # kivgen_attrlog inserts the adapter at this line: keep its text.
        out.append("   // The attribute-log adapter (kivNboAttrLogSaIs) joins here.")
        out.append("   bool kivHasAttrLogInterface() const override { return true; }")
    out.extend(_extend("class_members", t))
    for m in t.members:
        out.append("")
        out.extend(_header_members(t, m))
    out.extend(_native_accessors(t))
    out.append("")
    # Protected: the attribute-log adapter of a derived type reaches the fields it replicates.
    out.append("protected:")
    # The counters of the tables first, in their registration order.
    for what, name in _setup(t):
        if what == "counters":
            out.append("   KivGlima::TableCounters %s;" % _table_counters(
                next(m for m in t.members if m.name == name)))
    for m in t.members:
        if m.kind == "table":
            out.append("   %s %s_;" % (_table_member(m), m.name))
        elif m.kind == "collection" or _inst(m):
            out.append("   %s %s_;" % (_coll(m), m.name))
        elif m.kind in ("scalar", "reference"):
            out.append("   %s %s_;" % (_mcxx(m), m.name))
        elif m.kind == "child":
            out.append("   Kiv::Ptr<%s> %s_;" % (m.type, m.name))
    if not _derived(t):
        out.append("   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;")
    out.extend(_native_members(t))
    out.append("};")
    out.append("")
    base_observer = "Kiv::Entity::NotifieeConst" if base == "Kiv::Entity" else (
        "Kiv::PtrInterface::NotifieeConst" if base == "Kiv::PtrInterface" else
        "%s::NotifieeConst" % base)
    out.append("class %s::NotifieeConst : public %s {" % (short, base_observer))
    out.append("public:")
    out.append("   ~NotifieeConst() override = 0;")
    out.append("   void* kivObserverOf(Kiv::KivType const* type) noexcept override {")
    out.append("      return type == &%s::_kivType ? static_cast<void*>(this) : %s::kivObserverOf(type);"
               % (short, base_observer))
    out.append("   }")
    if _declared_base(t) is None:
        out.append("   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { "
                   "kivNotifierIs<%s>(n); }" % short)
        out.append("   %s const* notifier() const noexcept { return kivNotifier<%s>(); }"
                   % (short, short))
    else:
        # Every observer class of the family takes any %s as its notifier (one observer
        # list per entity); the notifier is a %s only when it is one.
        out.append("   // Takes any %s as its notifier, as every observer class of the family does."
                   % _root(t).name)
        out.append("   %s const* notifier() const noexcept {" % short)
        out.append("      return kivNotifierAs<%s>(%s::NotifieeConst::notifier());"
                   % (short, _base(t)))
        out.append("   }")
    for m in _notifying(t):
        h = "on%s" % _cap(m.name)
        if m.kind in ("table", "collection") or _inst(m):
            out.append("   virtual void %s(%s) {}" % (h, _karg(m)))
            out.append("   virtual void %skivImmediate() {}" % h)
            out.append("   virtual void %s() {}" % h)
        else:
            out.append("   virtual void %s() {}" % h)
    out.append("};")
    out.append("")
    out.append("class %s::Notifiee : public %s::NotifieeConst {" % (short, short))
    out.append("public:")
    out.append("   ~Notifiee() override = 0;")
    out.append("};")
    after = _extend("after_class", t)
    if after:
        out.append("")
        out.extend(after)
    if t.options.get("factory"):
        out.append("")
        out.append("Kiv::Ptr<%s> %sFactory(%s);" % (short, _lower(short), _ctor_params(t)))
    return out


def _is_set(m):
    """A set attribute (declared with kind set): a collection of bool whose members hold true."""
    return m.kind == "collection" and m.options.get("_set", False)


def _count_alias(t, m):
    """The member count named after the attribute with an s added, unless a member has that name."""
    name = m.name + "s"
    if any(x.name == name for x in t.members):
        return []
    return ["   U32 %s() const { return static_cast<U32>(%s_.size()); }" % (name, m.name)]


def _collection_views(t, m):
    """The read accessors every keyed collection kind shares after its member reader: the
    count, membership, iterators and the map itself."""
    n, c, k, coll = m.name, _cap(m.name), m.options["key"], _coll(m)
    out = ["   U32 %sSize() const { return static_cast<U32>(%s_.size()); }" % (n, n)]
    out.extend(_count_alias(t, m))
    out.append("   bool %sContains(%s key) const { return %s_.contains(key); }" % (n, _karg(m), n))
    out.append("   %s::IteratorConst %sIteratorConst() const { return %s_.iterator(); }" % (coll, n, n))
    out.append("   %s::IteratorConst %sIteratorConst(%s key) const { return %s_.iterator(key); }"
               % (coll, n, _karg(m), n))
    out.append("   %s const& kiv%sColl() const { return %s_; }" % (coll, c, n))
    return out


def _native_accessors(t):
    """The accessors of the native members (kind native)."""
    out = []
    for m in t.natives:
        out.append("")
        out.append("   %s& %s() { return %s_; }" % (m.type, m.name, m.name))
        out.append("   %s const& %s() const { return %s_; }" % (m.type, m.name, m.name))
    return out


def _native_members(t):
    """The private data members of the native members, in declaration order."""
    if not t.natives:
        return []
    return ["", "private:"] + ["   %s %s_;" % (m.type, m.name) for m in t.natives]


def _header_members(t, m):
    n, c = m.name, _cap(m.name)
    out = []
    if _immutable(m) and m.kind == "reference":
        out.append("   %s const& %s() const { return %s_; }" % (_mcxx(m), n, n))
    elif _immutable(m):
        out.append("   %s %s() const { return %s_; }" % (_param(m.type), n, n))
    elif m.kind == "scalar":
        out.append("   %s %s() const { return %s_; }" % (_param(m.type), n, n))
        out.append("   void %sIs(%s v);" % (n, _param(m.type)))
        if "inc" in m.options:
            out.append("   %s %sInc(%s d);" % (m.type, n, _param(m.type)))
    elif m.kind == "reference":
        out.append("   %s const& %s() const { return %s_; }" % (_mcxx(m), n, n))
        out.append("   void %sIs(%s v);" % (n, _mparam(m)))
    elif _inst(m):
        k, v = m.options["key"], "Kiv::Ptr<%s>" % m.type
        out.append("   %s %s(%s key) const { return %s_.value(key); }" % (v, n, _karg(m), n))
        out.extend(_collection_views(t, m))
        out.append("   %s %sIs(%s);" % (v, n, ", ".join(
            ["%s key" % _karg(m)] + ["%s %s" % (_param(pt), a) for a, pt in _member_args(m)])))
        if "check" in m.options:
            out.append("   void %sCheck(%s) const;" % (n, ", ".join(
                "%s %s" % (_param(pt), a) for a, pt in _member_args(m))))
        out.append("   %s %sDel(%s key);" % (v, n, _karg(m)))
        out.append("   void %sDelAll();" % n)
        out.append("   void %sNotify(%s key) const;" % (n, _karg(m)))
    elif m.kind == "child":
        out.append("   Kiv::Ptr<%s> const& %s() const { return %s_; }" % (m.type, n, n))
        out.append("   Kiv::Ptr<%s> %sIs(%s);" % (m.type, n, "" if m.type in PLATFORM_CHILDREN
                                                       else _ctor_params(_decl(m.type))))
        out.append("   Kiv::Ptr<%s> %sDel();" % (m.type, n))
    elif m.kind == "collection" and _is_set(m):
        k = m.options["key"]
        out.append("   bool %sHas(%s key) const { return %s_.contains(key); }" % (n, _karg(m), n))
        out.extend(_collection_views(t, m))
        out.append("   // Inserts the key; a member already there: nothing, nobody notified.")
        out.append("   void %sIs(%s key);" % (n, _karg(m)))
        out.append("   // Whether a member was removed.")
        out.append("   bool %sDel(%s key);" % (n, _karg(m)))
        out.append("   void %sDelAll();" % n)
        out.append("   void %sNotify(%s key) const;" % (n, _karg(m)))
    elif m.kind == "collection":
        k, v = m.options["key"], _mcxx(m)
        out.append("   %s %s(%s key) const { return %s_.value(key); }" % (v, n, _karg(m), n))
        out.extend(_collection_views(t, m))
        if _value_alone(m):
            out.append("   void %sIs(%s v);" % (n, _param(m.type)))
        else:
            out.append("   void %sIs(%s key, %s v);" % (n, _karg(m), _mparam(m)))
        if "inc" in m.options:
            out.append("   %s %sInc(%s key, %s d);" % (m.type, n, _karg(m), _param(m.type)))
        out.append("   %s %sDel(%s key);" % (v, n, _karg(m)))
        out.append("   void %sDelAll();" % n)
        out.append("   void %sNotify(%s key) const;" % (n, _karg(m)))
    elif m.kind == "table":
        k, v, tm = m.options["key"], m.type, _table_map(m)
        out.append("   %s %s(%s const& key) const { return KivGlima::TableOps<%s>::lookup(%s_, key); }"
                   % (v, n, k, tm, n))
        out.append("   U32 %sMembers() const { return %s_.members(); }" % (n, n))
        out.append("   bool %sContains(%s const& key) const {" % (n, k))
        out.append("      bool found = false;")
        out.append("      KivGlima::TableOps<%s>::lookup(%s_, key, &found);" % (tm, n))
        out.append("      return found;")
        out.append("   }")
        # The same with the key's hash() given, for a caller that has it already.
        out.append("   %s %s(%s const& key, U32 hash) const { return KivGlima::TableOps<%s>::lookupHashed(%s_, key, hash); }"
                   % (v, n, k, tm, n))
        out.append("   bool %sContains(%s const& key, U32 hash) const { return KivGlima::TableOps<%s>::containsHashed(%s_, key, hash); }"
                   % (n, k, tm, n))
        out.append("   %s const& kiv%sTable() const { return %s_; }" % (tm, c, n))
        out.append("   %s& kiv%sTable() { return %s_; }" % (tm, c, n))
        out.append("   void %sIs(%s const& value);" % (n, v))
        out.append("   void %sIs(%s const& value, U32 hash);" % (n, v))
        out.append("   %s %sDel(%s const& key, U32 hash);" % (v, n, k))
        # xDel(key, hash) without the removed value: whether the key was present.
        out.append("   bool %sErase(%s const& key, U32 hash);" % (n, k))
        out.append("   void %sCommit(%s const* value);" % (n, v))
        out.append("   %s %sDel(%s const& key);" % (v, n, k))
        out.append("   void %sDelAll();" % n)
        out.append("   void %sNotify(%s const& key);" % (n, k))
        out.append("   void %sNotifyCollection();" % n)
        out.append("   void %sNotifyMountStatus();" % n)
        if "write" in m.options:
            out.append("   void %s(%s const& value);" % (m.options["write"], v))
            out.append("   void %s(%s const& value, U32 hash);" % (m.options["write"], v))
        if "check" in m.options:
            out.append("   void %sCheck(%s const& value);" % (n, v))
        if "hashedverify" in m.options:
            out.append("   void %s(%s const& key, U32 hash) const;" % (m.options["verify"], k))
        if "verifywritten" in m.options:
            out.append("   void %sWritten(%s const& value) const;" % (m.options["verify"], v))
    elif m.kind == "function" and "control" in m.options:
        out.append("   KivGlima::CollectionControl& %s() { return %s_; }" % (n, m.options["control"]))
    elif m.kind == "constant":
        out.append("   static %s %s() { return %s; }" % (m.type, n, m.options["value"]))
    elif m.kind == "function":
        virt = "virtual " if "virtual" in m.options else ""
        if "value" in m.options and "virtual" in m.options:
            out.append("   %s%s { return %s; }" % (virt, _function_sig(m), m.options["value"]))
        else:
            out.append("   %s%s;" % (virt, _function_sig(m)))
        if "reflect" in m.options:
            out.append("   %s;" % _function_sig(m).replace(" %s(" % m.name,
                                                         " %s(" % m.options["reflect"], 1))
    return out


# ---------------------------------------------------------------------------------------------
# Source

def _cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _kind_word(t):
    if t.kind == "sm":
        return "Kiv::KindWord::stateMachine"
    if t.kind == "object":
        return "Kiv::KindWord::object"
    if t.options.get("attrlog"):
        if PLATFORM_BASES.get(_base(t), {}).get("kind"):
            return PLATFORM_BASES[_base(t)]["kind"]
        if _base(t) != "Kiv::Entity" and _declared_base(t) is None:
            return "Kiv::KindWord::entityWithAttrLogOnPlatformBase"
        return "Kiv::KindWord::entityWithAttrLog"
    return "Kiv::KindWord::entity"


def _fn(expr):
    return "reinterpret_cast<Kiv::KivFn>(&%s)" % expr


def emit_source(t, offsets):
    if t.kind == "sm":
        return _emit_sm_source(t, offsets)
    short = t.short
    refl = "_kiv_%s" % t.name.replace("::", "_")
    out = ["// %s" % t.name, ""]
    out.extend(_source_members(t))
    out.append("")
    out.extend(_source_tables(t, short))
    out.append("")
    out.extend(_source_reflection(t, short, refl))
    out.append("")
    extra = _extend("source", t)
    if extra:
        out.extend(extra)
        out.append("")
    has_coll = any(_keyed(m) for m in t.members)
    fields = [
        "kivTypeNames + %d, // %s" % (offsets[t.name], _cxx_string(t.name)),
        _base_descriptor(t),
        "kivAttrs_%s" % short,
        "kivCtorArgs_%s" % short if _ctor_args(t) else "nullptr",
        _fn("%s::newEntityForDir" % refl) if t.options.get("dir") else "nullptr",
        # kivgen_attrlog fills this field at its comment: keep the text.
        _descriptor_field(t, "newEntityForAttrLog", "nullptr, // new entity for the attribute log"),
        _descriptor_field(t, "childAttrLogIs", "nullptr, // child attribute log"),
        _fn("Kiv::GenericIfEntityOps::fromPointer"),
        _fn("%s::genericIfFromCtorArgs" % refl) if t.options.get("factory") else "nullptr",
        _fn("Kiv::GenericIfEntityOps::fromText"),
        _fn("%s::genericIfAttributeOp" % refl),
        _fn("%s::genericIfIterator" % refl) if has_coll else "nullptr",
        _fn("%s::genericIfIteratorKey" % refl) if has_coll else "nullptr",
        _fn("%s::genericIfNotifiee" % refl),
        "Kiv::sizeAndAlignmentOf<%s>()" % short,
        "%d" % (len(_described(t)) + (PLATFORM_BASES.get(_base(t), {}).get("attrs", (None, 5))[1]
                                  if t.kind == "entity" else 0)),
        _kind_word(t),
    ]
    out.append("KIV_CONSTINIT Kiv::KivType const %s::_kivType = {" % short)
    for f in fields:
        comment = ""
        if "//" in f:
            f, comment = f.split(" //", 1)
            f = f.rstrip(",")
            comment = " //" + comment
        out.append("   %s,%s" % (f, comment))
    out.append("};")
    return out


def _source_members(t):
    short = t.short
    out = []
    # Constructor.
    args = _ctor_args(t)
    inits = []
    if _base_args(t):
        inits.append("%s(%s)" % (_base(t), ", ".join(a for a, _ in _base_args(t))))
    elif t.kind == "entity" and PLATFORM_BASES.get(_base(t), {}).get("ctor") == "args":
        inits.append("%s(%s)" % (_base(t), PLATFORM_BASES[_base(t)]["base_args"]))
    elif t.kind == "entity" and PLATFORM_BASES.get(_base(t), {}).get("ctor") != "none":
        inits.append("%s(%s)" % (_base(t), "name" if _named(t) else "Kiv::Name()"))
    ctor_names = {n for n, _ in _attr_args(t)}
    for m in t.members:
        if m.kind in ("scalar", "reference"):
            if m.name in ctor_names:
                inits.append("%s_(%s)" % (m.name, m.name))
            elif m.kind == "scalar" and _default(m) is not None:
                inits.append("%s_(%s)" % (m.name, _default(m)))
            elif m.kind == "scalar":
                # Value-initialised: a platform enumeration without a default starts at 0.
                inits.append("%s_()" % m.name)
    body = []
    for what, name in _setup(t):
        m = next(x for x in t.members if x.name == name)
        if what == "attach":
            body.append('   %s_.entity("%s", this, &%s::%sNotify, &%s::%sNotifyCollection, '
                        '&%s::%sNotifyMountStatus);' % (name, name, short, name, short, name, short, name))
        else:
            body.append('   %s.registerFor("%s");' % (_table_counters(m), name))
    for m in t.members:
        if m.kind == "child" and "init" in m.options:
            # An owned child the constructor creates (notification is still off).
            body.append("   %sIs(%s);" % (m.name, m.options["init"]))
    if "init" in t.options:
        body.append("   %s();" % t.options["init"])
    out.append("%s::%s(%s)%s {%s" % (short, short, _ctor_params(t),
                                   (" : " + ", ".join(inits)) if inits else "", "" if body else "}"))
    if body:
        out.extend(body)
        out.append("}")
    out.append("")
    if _tables(t):
        out.append("void %s::handleParent(Kiv::Ptr<Kiv::Entity> const& parent) {" % short)
        out.append("   %s::handleParent(parent);" % _base(t))
        for m in _tables(t):
            out.append("   %s_.handleParent();" % m.name)
        out.append("}")
        out.append("")
    # Destructor.
    out.append("%s::~%s() {" % (short, short))
    # Children go first, in declaration order, through their remove operations, so observers
    # hear each removal.
    for m in t.members:
        if _inst(m):
            out.append("   %sDelAll();" % m.name)
        elif m.kind == "child":
            out.append("   %sDel();" % m.name)
    if not _derived(t):
        out.append("   Kiv::NotifieeList::destroy(kivNotifieeList_);")
    for m in reversed(t.members):
        if m.kind == "collection":
            out.append("   %s_.clear();" % m.name)
    for m in _tables(t):
        out.append("   %s.release();" % _table_counters(m))
    out.append("}")
    out.append("")
    out.append("%s::NotifieeConst::~NotifieeConst() = default;" % short)
    out.append("%s::Notifiee::~Notifiee() = default;" % short)
    for m in t.members:
        out.append("")
        out.extend(_source_mutators(t, m))
    if t.options.get("factory"):
        out.append("")
        out.append("Kiv::Ptr<%s> %sFactory(%s) {" % (short, _lower(short), _ctor_params(t)))
        for a, pt in args:
            if _is_ref_type(pt):
                out.append('   if (!%s) Kiv::throwNullConstructorParameter("%s", "%s");'
                           % (a, a, t.name))
        out.append("   return Kiv::allocate<%s>(%s);" % (short, ", ".join(n for n, _ in args)))
        out.append("}")
    return out


def _keyed_del_all_and_notify(t, m):
    """DelAll and Notify of a keyed collection (plain or instantiating)."""
    short, n, c, k = t.short, m.name, _cap(m.name), m.options["key"]
    return [
        "",
        "void %s::%sDelAll() {" % (short, n),
        "   Kiv::Ptr<%s const> const keep(this);   // an observer may drop the last reference" % short,
        "   for (auto i = %s_.iterator(); i; ++i) %sDel(i->key());" % (n, n),
        "}",
        "",
        "void %s::%sNotify(%s) const {" % (short, n, _key_in(m)[0]),
    ] + _key_in(m)[1] + [
        "   %s<NotifieeConst>(" % _notify_fn(t) + _notify_list(t) +
        ", [&](NotifieeConst& o) { o.on%s(key); });" % c,
        "}",
    ]


def _notify_fn(t):
    """The visit of a handler t declares: a handler of a derived type reaches only the observers
    of its own observer class."""
    if _declared_base(t) is not None or PLATFORM_BASES.get(_base(t), {}).get("handlers"):
        # A platform base with observers of its own: its list holds observers that are not t's.
        return "Kiv::notifyDerived"
    return "Kiv::notify"


def _notify_list(t):
    """The arguments of the visit before the handler: the list, and for a visit of a derived
    type's observers the entity type whose observer class it visits."""
    if _notify_fn(t) == "Kiv::notifyDerived":
        return "%s, &%s::_kivType" % (_list(t), t.short)
    return _list(t)


def _changing_set(t, m, n):
    """An insert-or-update: the write gate, run when the member is new or its value differs, then
    the set and its notification; the key is hashed once for both."""
    gate = _gate(t, m, "      ")
    if not gate:
        return ["   if (%s_.set(key, v) != Kiv::SetResult::unchanged) %sNotify(key);" % (n, n)]
    return (["   U32 const kivHash = Kiv::kivKeyHash(key);",
             "   if (auto const* kivOld = %s_.find(key, kivHash); !kivOld || !(kivOld->value() == v)) {" % n]
            + gate + ["   }",
                      "   if (%s_.set(key, v, kivHash) != Kiv::SetResult::unchanged) %sNotify(key);" % (n, n)])


def _source_mutators(t, m):
    short, n, c = t.short, m.name, _cap(m.name)
    out = []
    if _immutable(m):
        return out
    if m.kind == "scalar":
        out.append("void %s::%sIs(%s v) {" % (short, n, _param(m.type)))
        if m.type in DOUBLES:
            out.append("   // Doubles compare as doubles: 0.0 equals -0.0, NaN equals nothing.")
        out.append("   if (%s_ == v) return;" % n)
        out.extend(_gate(t, m))
        out.append("   %s_ = v;" % n)
        out.append("   %s(%s, &NotifieeConst::on%s);" % (_notify_fn(t), _notify_list(t), c))
        out.append("}")
        if "inc" in m.options:
            out.append("")
            out.append("%s %s::%sInc(%s d) {" % (m.type, short, n, _param(m.type)))
            out.append("   %s const next = static_cast<%s>(%s_ + d);" % (m.type, m.type, n))
            out.append("   %sIs(next);" % n)
            out.append("   return next;")
            out.append("}")
    elif m.kind == "reference":
        out.append("void %s::%sIs(%s v) {" % (short, n, _mparam(m)))
        if "null" not in m.options:
            out.append('   if (!v) Kiv::throwNullMutatorParameter("%s", "%s");' % (n, t.name))
        out.append("   if (%s_ == v) return;" % n)
        out.extend(_gate(t, m))
        out.append("   %s_ = v;   // the reference held before is released" % n if "null" in m.options
                   else "   %s_ = v;" % n)
        out.append("   %s(%s, &NotifieeConst::on%s);" % (_notify_fn(t), _notify_list(t), c))
        out.append("}")
    elif _inst(m):
        k, v = m.options["key"], "Kiv::Ptr<%s>" % m.type
        further = _member_args(m)
        out.append("%s %s::%sIs(%s) {" % (v, short, n, ", ".join(
            ["%s key" % _karg(m)] + ["%s %s" % (_param(pt), a) for a, pt in further])))
        if further:
            out.append("   if (%s const* member = %s_.find(key)) {" % (_node(m), n))
            out.append("      %s const& existing = member->value();" % v)
            for a, _ in further:
                out.append('      Kiv::checkSameConstructorArgument(*existing, "%s", %s, existing->%s());'
                           % (a, a, a))
            out.append("      return existing;")
            out.append("   }")
        else:
            out.append("   if (%s const* member = %s_.find(key)) return member->value();" % (_node(m), n))
        if "check" in m.options:
            out.append("   %sCheck(%s);" % (n, ", ".join(a for a, _ in further)))
        out.extend(_gate(t, m))
        out.append("   %s child = Kiv::allocate<%s>(%s);" % (v, m.type, ", ".join(
            ["key"] + [a for a, _ in further])))
        if not _object_members(m):
            out.append("   child->parentAttrIdIs(%d);" % m.id)
            out.append("   child->parentIs(Kiv::Ptr<Kiv::Entity>(this));")
        out.append("   %s_.set(key, child);" % n)
        out.append("   %sNotify(key);" % n)
        out.append("   return child;")
        out.append("}")
        out.append("")
        out.append("%s %s::%sDel(%s) {" % (v, short, n, _key_in(m)[0]))
        out.extend(_key_in(m)[1])
        gate = _gate(t, m, "      ")
        if gate:
            out.append("   if (%s_.find(key)) {" % n)
            out.extend(gate)
            out.append("   }")
        out.append("   %s removed;" % v)
        out.append("   if (!%s_.remove(key, removed)) return removed;" % n)
        if not _object_members(m):
            out.append("   removed->parentIs(nullptr);")
        out.append("   %sNotify(key);" % n)
        out.append("   return removed;")
        out.append("}")
        out.extend(_keyed_del_all_and_notify(t, m))
    elif m.kind == "child":
        cargs = _child_args(m.type)
        same = " && ".join("%s_->%s() == %s" % (n, a, a) for a, _ in cargs) or "true"
        out.append("Kiv::Ptr<%s> %s::%sIs(%s) {" % (m.type, short, n, ", ".join(
            "%s %s" % (_param(pt), a) for a, pt in cargs)))
        out.append("   if (%s_ && %s) return %s_;" % (n, same, n))
        out.extend(_gate(t, m))
        out.append("   if (%s_) %s_->parentIs(nullptr);" % (n, n))
        out.append("   Kiv::Ptr<%s> child = Kiv::allocate<%s>(%s);" % (m.type, m.type,
                                                                   ", ".join(a for a, _ in cargs)))
        out.append("   child->parentAttrIdIs(%d);" % m.id)
        out.append("   child->parentIs(Kiv::Ptr<Kiv::Entity>(this));")
        out.append("   %s_ = child;" % n)
        out.append("   %s(%s, &NotifieeConst::on%s);" % (_notify_fn(t), _notify_list(t), c))
        out.append("   return child;")
        out.append("}")
        out.append("")
        out.append("Kiv::Ptr<%s> %s::%sDel() {" % (m.type, short, n))
        out.append("   if (!%s_) return nullptr;" % n)
        out.extend(_gate(t, m))
        out.append("   Kiv::Ptr<%s> child = std::move(%s_);" % (m.type, n))
        out.append("   child->parentIs(nullptr);")
        out.append("   %s(%s, &NotifieeConst::on%s);" % (_notify_fn(t), _notify_list(t), c))
        out.append("   return child;")
        out.append("}")
    elif m.kind == "table":
        k, v, tm, cn = m.options["key"], m.type, _table_map(m), _table_counters(m)
        ops = "KivGlima::TableOps<%s>" % tm
        check = ("[&](%s const& x) { %sCheck(x); }" % (v, n)) if "check" in m.options \
            else "KivGlima::NoCheck()"
        verify = m.options.get("verify")
        if verify:
            check = "[&](%s const& x) { %s(%s(x.key())); }" % (v, verify, k)
        del_check = ("[&](%s const& k) { %s(k); }" % (k, verify)) if verify else "KivGlima::NoCheck()"
        # The checks of the accessors given the key's hash().
        hashed_check, hashed_del_check = check, del_check
        if "hashedverify" in m.options:
            hashed_check = "[&](%s const& x) { %s(%s(x.key()), hash); }" % (v, verify, k)
            hashed_del_check = "[&](%s const& k) { %s(k, hash); }" % (k, verify)
        if "verifywritten" in m.options:
            hashed_check = "[&](%s const& x) { %sWritten(x); }" % (v, verify)
        notify = "[&](%s const& k) { %sNotify(k); }" % (k, n)
        write = m.options.get("write")
        # The write, and the same with the key's hash() given.
        for params, args, front, chk in (("", "x", "safeWrite(x)", check),
                                         (", U32 hash", "x, hash", "safeWriteHashed(x, hash)", hashed_check)):
            out.append("void %s::%sIs(%s const& value%s) {" % (short, n, v, params))
            out.append("   %s::is(%s_, %s.is, value, [&](%s const& x) { %s; }, %s, %s);"
                       % (ops, n, cn, v, ("%s(%s)" % (write, args)) if write else "%s_.%s" % (n, front),
                          chk, notify))
            out.append("}")
            out.append("")
        out.append("void %s::%sCommit(%s const* value) {" % (short, n, v))
        out.append('   %s::commit(%s_, %s.is, value, "%s", "%s", %s, %s);'
                   % (ops, n, cn, n, t.name, check, notify))
        out.append("}")
        out.append("")
        out.append("%s %s::%sDel(%s const& key) {" % (v, short, n, k))
        out.append("   return %s::del(%s_, %s.del, key, %s, %s);" % (ops, n, cn, del_check, notify))
        out.append("}")
        out.append("")
        out.append("%s %s::%sDel(%s const& key, U32 hash) {" % (v, short, n, k))
        out.append("   return %s::delHashed(%s_, %s.del, key, hash, %s, %s);"
                   % (ops, n, cn, hashed_del_check, notify))
        out.append("}")
        out.append("")
        out.append("bool %s::%sErase(%s const& key, U32 hash) {" % (short, n, k))
        out.append("   return %s::eraseHashed(%s_, %s.del, key, hash, %s, %s);"
                   % (ops, n, cn, hashed_del_check, notify))
        out.append("}")
        out.append("")
        out.append("void %s::%sDelAll() {" % (short, n))
        out.append("   Kiv::Ptr<%s const> const keep(this);   // an observer may drop the last reference"
                   % short)
        out.append("   %s::delAll(%s_, [&](%s const& k) { %sDel(k); });" % (ops, n, k, n))
        out.append("}")
        out.append("")
        out.append("void %s::%sNotify(%s const& key) {" % (short, n, k))
        out.append("   %s const k = key;" % k)
        out.append("   ++*%s.notify;" % cn)
        out.append("   Kiv::notify<NotifieeConst>(" + _list(t) + ", [&](NotifieeConst& o) { o.on%s(k); });" % c)
        out.append("}")
        out.append("")
        out.append("void %s::%sNotifyCollection() {" % (short, n))
        out.append("   Kiv::notify(%s, &NotifieeConst::on%skivImmediate);" % (_list(t), c))
        out.append("}")
        out.append("")
        out.append("void %s::%sNotifyMountStatus() {}" % (short, n))
        if write:
            out.append("")
            out.append("void %s::%s(%s const& value) {" % (short, write, v))
            out.append("   %s_.safeWrite(value);" % n)
            out.append("}")
            out.append("")
            out.append("void %s::%s(%s const& value, U32 hash) {" % (short, write, v))
            out.append("   %s_.safeWriteHashed(value, hash);" % n)
            out.append("}")
    elif _is_set(m):
        k = m.options["key"]
        out.append("void %s::%sIs(%s key) {" % (short, n, _karg(m)))
        out.append("   if (%s_.contains(key)) return;" % n)
        out.extend(_gate(t, m))
        out.append("   %s_.set(key, true);" % n)
        out.append("   %sNotify(key);" % n)
        out.append("}")
        out.append("")
        out.append("bool %s::%sDel(%s) {" % (short, n, _key_in(m)[0]))
        out.extend(_key_in(m)[1])
        gate = _gate(t, m, "      ")
        if gate:
            out.append("   if (%s_.find(key)) {" % n)
            out.extend(gate)
            out.append("   }")
        out.append("   if (!%s_.remove(key)) return false;" % n)
        out.append("   %sNotify(key);" % n)
        out.append("   return true;")
        out.append("}")
        out.extend(_keyed_del_all_and_notify(t, m))
    elif m.kind == "collection":
        k, v = m.options["key"], _mcxx(m)
        if _keyed_refs(m):
            out.append("void %s::%sIs(%s key, %s v) {" % (short, n, _karg(m), _mparam(m)))
            out.append("   if (!v) {   // a null pointer removes the member")
            out.append("      %sDel(key);" % n)
            out.append("      return;")
            out.append("   }")
            out.extend(_changing_set(t, m, n))
            out.append("}")
        elif _value_alone(m):
            out.append("void %s::%sIs(%s v) {" % (short, n, _param(m.type)))
            if _ref_coll(m):
                out.append('   if (!v) Kiv::throwNullMutatorParameter("%s", "%s");' % (n, t.name))
            out.append("   %s const key = %s;" % (k, _key_of(m, "v")))
            out.extend(_changing_set(t, m, n))
            out.append("}")
        else:
            out.append("void %s::%sIs(%s key, %s v) {" % (short, n, _karg(m), _param(m.type)))
            out.extend(_changing_set(t, m, n))
            out.append("}")
            if "inc" in m.options:
                out.append("")
                out.append("%s %s::%sInc(%s key, %s d) {" % (m.type, short, n, _karg(m), _param(m.type)))
                if not _gate(t, m, "      "):
                    # A present member: one look-up, the same change and notify as xIs.
                    out.append("   if (auto* kivNode = %s_.find(key)) {" % n)
                    out.append("      %s const next = static_cast<%s>(kivNode->value() + d);" % (m.type, m.type))
                    out.append("      if (kivNode->value() == next) return next;")
                    out.append("      kivNode->valueIs(next);")
                    out.append("      %sNotify(key);" % n)
                    out.append("      return next;")
                    out.append("   }")
                out.append("   %s const next = static_cast<%s>(%s_.value(key) + d);" % (m.type, m.type, n))
                out.append("   if (!%s_.contains(key)) %sIs(key, %s(0));" % (n, n, m.type))
                out.append("   %sIs(key, next);" % n)
                out.append("   return next;")
                out.append("}")
        out.append("")
        out.append("%s %s::%sDel(%s) {" % (v, short, n, _key_in(m)[0]))
        out.extend(_key_in(m)[1])
        gate = _gate(t, m, "      ")
        if gate:
            out.append("   if (%s_.find(key)) {" % n)
            out.extend(gate)
            out.append("   }")
        out.append("   %s removed{};" % v)
        out.append("   if (%s_.remove(key, removed)) %sNotify(key);" % (n, n))
        out.append("   return removed;")
        out.append("}")
        out.extend(_keyed_del_all_and_notify(t, m))
    return out


def _described(t):
    """The members with an attribute record (a state machine's private state has none)."""
    return [m for m in t.members if "private" not in m.options]


def _source_tables(t, short):
    owner = "&%s::_kivType" % short
    out = ["namespace {", ""]
    args = _ctor_args(t)
    if args:
        out.append("Kiv::KivParam const kivCtorArgs_%s[] = {" % short)
        out.extend('   {"%s", "%s"},' % (n, pt) for n, pt in args)
        out.append("   {nullptr, nullptr},")
        out.append("};")
    for m in _described(t):
        ps = _parse_params(m.where, m.options.get("params", ""))
        if m.kind == "function":
            out.append("Kiv::KivParam const kivParams_%s_%s[] = {" % (short, m.name))
            out.extend('   {"%s", "%s"},' % (n, pt) for n, pt in ps)
            out.append("   {nullptr, nullptr},")
            out.append("};")
    out.append("")
    out.append("Kiv::KivAttr const kivAttrs_%s[] = {" % short)
    platform_attrs = PLATFORM_BASES.get(_base(t), {}).get("attrs")
    if t.kind == "entity" and platform_attrs:
        # The platform base's table holds the framework's attributes and its own.
        out.append("   // The framework's attributes and those of %s." % _base(t))
        for i in range(platform_attrs[1]):
            out.append("   %s[%d]," % (platform_attrs[0], i))
        out.append("   // %s's own attributes." % t.name)
    elif t.kind == "entity":
        out.append("   // The framework's attributes of every entity.")
        for name, typ, key, ident, flags in (
                ("name", "&Kiv::Builtin<Kiv::Name>::_kivType", "nullptr", 0x82, 0x180002ff),
                ("fullName", "&Kiv::Builtin<Kiv::Name>::_kivType", "nullptr", 0x8d, 0x100000ff),
                ("parent", "&Kiv::Entity::_kivType", "nullptr", 0x8a, 0x382002ff),
                ("parentAttrName", "&Kiv::Builtin<Kiv::String>::_kivType", "nullptr", 0x8b,
                 0x100000ff),
                ("entity", "&Kiv::Entity::_kivType", "&Kiv::Builtin<Kiv::String>::_kivType", 0x8f,
                 0x102100ff)):
            out.append('   {"%s", &Kiv::Entity::_kivType, %s, %s, nullptr, nullptr, 0x%x, 0x%x},'
                       % (name, typ, key, ident, flags))
        out.append("   // %s's own attributes." % t.name)
    for m in _described(t):
        key = _descriptor(m.options["key"]) if _keyed(m) else "nullptr"
        keyattr = _cxx_string(m.options["keyattr"]) if "keyattr" in m.options else "nullptr"
        if _inst(m):
            keyattr = _cxx_string(_ctor_args(_decl(m.type))[0][0])
        params = "kivParams_%s_%s" % (short, m.name) if m.kind == "function" else "nullptr"
        out.append('   {"%s", %s, %s, %s, %s, %s, %d, 0x%x},' % (
            m.name, owner, _descriptor(m.type), key, keyattr, params, m.id, _flags(m)))
    out.append("};")
    out.append("")
    out.append("} // namespace")
    return out


# ---------------------------------------------------------------------------------------------
# Reflection pieces shared by entities and state machines

_ATTRIBUTE_OP_SIGNATURE = ("   static Kiv::Ptr<Kiv::GenericIf> genericIfAttributeOp(void* object, U32 flag, "
                           "Kiv::GenericIf::AttributeOp op, Kiv::GenericIf const* key, "
                           "Kiv::GenericIf const* value, Kiv::GenericIfArgs const* args, bool* notHandled) {")
# The first line of every genericIfAttributeOp body: the answers carry the call's const flag.
_ATTRIBUTE_OP_CONST = "      op.isConst = flag != 0;"

_ATTRIBUTE_OP_END = [
    "      default:",
    "         *notHandled = true;",
    "         return Kiv::Ptr<Kiv::GenericIf>();",
    "      }",
    "   }",
]


def _attribute_op_switch(s):
    """genericIfAttributeOp's refusal of other types' records and the opening of its switch."""
    return [
        "      // Only this type's own attribute records; the framework answers the others.",
        "      if (!op.attr || op.attr->owner != &%s::_kivType) {" % s,
        "         *notHandled = true;",
        "         return Kiv::Ptr<Kiv::GenericIf>();",
        "      }",
        "      switch (op.attr->id) {",
    ]


def _attribute_case(m):
    """The genericIfAttributeOp case of a scalar, reference or collection attribute."""
    n = m.name
    out = ["      case %d:" % m.id]
    if _immutable(m):
        out.append("         return Ops::readOnly(op, self.%s());" % n)
        return out
    if m.kind in ("scalar", "reference"):
        out.append("         return Ops::scalar(op, value, self.%s(), [&](%s v) { self.%sIs(v); });"
                   % (n, _mparam(m), n))
        return out
    k = m.options["key"]
    if _is_set(m):
        out.append("         return Ops::set(")
        out.append("            op, key, value, self.kiv%sColl()," % _cap(n))
        out.append("            [&](%s k) { self.%sIs(k); }," % (_karg(m), n))
        out.append("            [&](%s k) { return self.%sDel(k); });" % (_karg(m), n))
        return out
    if _value_alone(m):
        # The member alone is written; its key is read from it (a key given too must match).
        out.append("         return Ops::ownKeyed(")
        out.append("            op, key, value, self.kiv%sColl()," % _cap(n))
        out.append("            [](auto const& v) { return %s; }," % _key_of(m, "v"))
        out.append("            [&](%s v) { self.%sIs(v); }," % (_param(m.type), n))
        out.append("            [&](%s k) { return self.%sDel(k); });" % (_karg(m), n))
        return out
    out.append("         return Ops::collection(")
    out.append("            op, key, value, self.kiv%sColl()," % _cap(n))
    out.append("            [&](%s k, %s v) { self.%sIs(k, v); }," % (_karg(m), _mparam(m), n))
    out.append("            [&](%s k) { return self.%sDel(k); });" % (_karg(m), n))
    return out


def _computed(m):
    """A function attribute declared computed (adjType, a segment's sid): a value of the object
    that reflection reads (code 0) rather than calls."""
    if m.kind != "function" or "computed" not in m.options:
        return False
    if "control" in m.options or _parse_params(m.where, m.options.get("params", "")):
        raise _err(m.where, "a computed attribute takes no parameters and is no control handle")
    return True


_OP_NAMES = ("object", "op", "key", "value", "args", "notHandled", "self")


def _local(a):
    """A constructor argument's name as a local of genericIfAttributeOp (kept clear of its own)."""
    return "kiv%s" % _cap(a) if a in _OP_NAMES else a


def _mutator_args(m, cargs):
    """The line that unwraps the mutator arguments of a creating write (the child's constructor
    arguments, in constructor order) into local variables named after them (_local)."""
    if not cargs:
        return "Kiv::GenericIfImpl::unwrapMutatorArgs<>(op.attr, args, {});"
    return "auto [%s] = Kiv::GenericIfImpl::unwrapMutatorArgs<%s>(op.attr, args, {%s});" % (
        ", ".join(_local(a) for a, _ in cargs), ", ".join(_cxx(pt) for _, pt in cargs),
        ", ".join(_descriptor(pt) for _, pt in cargs))


def _instantiating_case(m):
    """The genericIfAttributeOp case of an instantiating collection: a creating write unwraps
    the member's constructor arguments (a key given too must be the first of them) and answers
    the member the Is operation yields."""
    n, k, c = m.name, m.options["key"], _decl(m.type)
    cargs = (_ctor_args(c) if c else []) or [("key", k)]
    return [
        "      case %d:" % m.id,
        "         return Ops::instantiating(",
        "            op, key, self.kiv%sColl()," % _cap(n),
        "            [&] {",
        "               %s" % _mutator_args(m, cargs),
        '               Ops::sameKey<%s>(op, key, %s, "%s");' % (k, _local(cargs[0][0]), cargs[0][0]),
        "               return self.%sIs(%s);" % (n, ", ".join(_local(a) for a, _ in cargs)),
        "            },",
        "            [&](%s k) { return self.%sDel(k); });" % (_karg(m), n),
    ]


def _owned_case(m):
    """The genericIfAttributeOp case of a single owned child: a creating write unwraps the
    child's constructor arguments and answers the child."""
    n, cargs = m.name, _child_args(m.type)
    return [
        "      case %d:" % m.id,
        "         return Ops::owned(",
        "            op, self.%s()," % n,
        "            [&] {",
        "               %s" % _mutator_args(m, cargs),
        "               return self.%sIs(%s);" % (n, ", ".join(_local(a) for a, _ in cargs)),
        "            },",
        "            [&] { return self.%sDel(); });" % n,
    ]


def _iterator_functions(t):
    """genericIfIterator and genericIfIteratorKey over the type's collections."""
    s = t.short
    out = []
    for keyed in (False, True):
        out.append("")
        name = "genericIfIteratorKey" if keyed else "genericIfIterator"
        extra = "Kiv::GenericIf const* key, " if keyed else ""
        out.append("   static void* %s(void* object, Kiv::KivAttr const* attr, %s"
                   "Kiv::GenericIfIteratorFns const** fns) {" % (name, extra))
        out.append("      auto const& self = *static_cast<%s const*>(object);" % s)
        out.append("      switch (attr->id) {")
        for m in _described(t):
            if m.kind == "table":
                out.append("      case %d:" % m.id)
                out.append("         return KivGlima::TableReflection<%s::%s>::%s(self.kiv%sTable(), attr, %sfns);"
                           % (s, _table_map(m), "newIteratorKey" if keyed else "newIterator",
                              _cap(m.name), "key, " if keyed else ""))
                continue
            if m.kind != "collection" and not _inst(m):
                continue
            show = ", Kiv::FollowedInput" if "react" in m.options else ""
            out.append("      case %d:" % m.id)
            out.append("         return Kiv::HashMap2018IteratorGeneric<%s::%s%s>::%s(self.kiv%sColl(), "
                       "attr, %sfns);" % (s, _coll(m), show, "newIteratorKey" if keyed else "newIterator",
                                         _cap(m.name), "key, " if keyed else ""))
        out.append("      default:")
        out.append("         return nullptr;")
        out.append("      }")
        out.append("   }")
    return out


def _factory_function(t):
    """genericIfFromCtorArgs of a type built by its factory function (nothing without one)."""
    if not t.options.get("factory"):
        return []
    s, args = t.short, _ctor_args(t)
    out = [""]
    out.append("   static Kiv::Ptr<Kiv::GenericIf> genericIfFromCtorArgs(Kiv::KivType const* type, "
               "Kiv::GenericIfArgs const& args, U32 flag) {")
    names = ", ".join(n for n, _ in args)
    by_name = {m.name: m for m in t.members}
    if args:
        out.append("      auto [%s] = Kiv::GenericIfImpl::unwrapConstructorArgs<%s>(type, args, {%s});"
                   % (names, ", ".join(_mcxx(by_name[n]) if n in by_name else _cxx(pt)
                                       for n, pt in args),
                      ", ".join(_descriptor(pt) for _, pt in args)))
    else:
        out.append("      Kiv::GenericIfImpl::unwrapConstructorArgs<>(type, args, {});")
    out.append("      Kiv::Ptr<%s> created = %sFactory(%s);" % (s, _lower(s), names))
    out.append("      return Kiv::GenericIfEntityOps::fromPointer(type, "
               "static_cast<Kiv::PtrInterface const*>(created.ptr()), flag);")
    out.append("   }")
    return out


def _function_case(m):
    """The genericIfAttributeOp case of a hand-written function attribute: the arguments
    unwrapped by the parameter list, the result wrapped."""
    params = _parse_params(m.where, m.options.get("params", ""))
    out = ["      case %d:" % m.id, "         return Ops::function(op, [&] {"]
    if params:
        types = ", ".join(_cxx(pt) for _, pt in params)
        descs = ", ".join(_descriptor(pt) for _, pt in params)
        out.append("            auto [%s] = Kiv::GenericIfImpl::unwrapFunctionArgs<%s>(op.attr, args, {%s});"
                   % (", ".join(n for n, _ in params), types, descs))
    else:
        out.append("            Kiv::GenericIfImpl::unwrapFunctionArgs<>(op.attr, args, {});")
    call = "self.%s(%s)" % (m.options.get("reflect", m.name), ", ".join(n for n, _ in params))
    if m.type == "void":
        out.append("            %s;" % call)
        out.append("            return Kiv::Ptr<Kiv::GenericIf>();")
    else:
        out.append("            auto result = %s;" % call)
        out.append("            return Ops::wrapResult(op, result);")
    out.append("         });")
    return out


def _source_reflection(t, short, refl):
    s = t.short
    has_coll = any(_keyed(m) for m in t.members)
    out = ["namespace {", ""]
    out.append("// Reflection of %s." % t.name)
    out.append("struct %s {" % refl)
    out.append("   using Ops = Kiv::GenericIfEntityOps;")
    out.append("")
    # Notifiee bridge.
    out.append("   class GenericIfNotifiee_ final : public %s::NotifieeConst, "
               "public Kiv::GenericIf::Notifier {" % s)
    out.append("   public:")
    out.append("      explicit GenericIfNotifiee_(Kiv::Ptr<Kiv::GenericIf::NotifieeConst> const& o) "
               ": Notifier(o) {}")
    out.append("      ~GenericIfNotifiee_() override = default;")
    # The handlers of a platform base, then those of the declared types.
    for h, ident, key in PLATFORM_BASES.get(_base(_root(t)), {}).get("handlers", []):
        if key:
            out.append("      void %s(%s key) override { forward(%d, &key); }" % (h, key, ident))
        out.append("      void %s() override { forward(%d); }" % (h, ident))
    for m in _notifying_all(t):
        h = "on%s" % _cap(m.name)
        if m.kind in ("table", "collection") or _inst(m):
            out.append("      void %s(%s key) override { forward(%d, &key); }"
                       % (h, _karg(m), m.id))
            out.append("      void %s() override { forward(%d); }" % (h, m.id))
        else:
            out.append("      void %s() override { forward(%d); }" % (h, m.id))
    out.append("   };")
    out.append("")
    # Attribute operations.
    out.append(_ATTRIBUTE_OP_SIGNATURE)
    out.append(_ATTRIBUTE_OP_CONST)
    uses_key = any(_keyed(m) for m in t.members)
    uses_value = any(m.kind in ("scalar", "collection", "reference", "table") for m in t.members)
    uses_args = any((m.kind == "function" and not _computed(m)) or m.kind == "child" for m in t.members)
    if not uses_key:
        out.append("      (void)key;")
    if not uses_value:
        out.append("      (void)value;")
    if not uses_args:
        out.append("      (void)args;")
    out.append("      auto& self = *static_cast<%s*>(object);" % s)
    if not t.members:
        out.append("      (void)self;")
    out.extend(_attribute_op_switch(s))
    for m in t.members:
        n = m.name
        if _inst(m):
            out.extend(_instantiating_case(m))
        elif m.kind == "constant":
            out.append("      case %d:" % m.id)
            out.append("         return Ops::readOnly(op, %s::%s());" % (s, n))
        elif m.kind == "child":
            out.extend(_owned_case(m))
        elif _computed(m):
            out.append("      case %d:" % m.id)
            out.append("         return Ops::readOnly(op, self.%s());" % n)
        elif m.kind in ("scalar", "reference", "collection"):
            out.extend(_attribute_case(m))
        elif m.kind == "table":
            k = m.options["key"]
            out.append("      case %d:" % m.id)
            out.append("         return KivGlima::TableReflection<%s::%s>::op(" % (s, _table_map(m)))
            out.append("            op, key, value, self.kiv%sTable()," % _cap(n))
            out.append("            [&](%s const& v) { self.%sIs(v); }," % (m.type, n))
            out.append("            [&](%s const& k) { return self.%sDel(k); });" % (k, n))
        elif m.kind == "function" and "control" in m.options:
            out.append("      case %d:" % m.id)
            out.append("         return Ops::function(op, [&] {")
            out.append("            Kiv::GenericIfImpl::unwrapFunctionArgs<>(op.attr, args, {});")
            out.append("            return KivGlima::genericIfOf(self.%s(), Kiv::Ptr<Kiv::PtrInterface const>(&self));"
                       % n)
            out.append("         });")
        elif m.kind == "function":
            out.extend(_function_case(m))
    out.extend(_ATTRIBUTE_OP_END)
    if has_coll:
        out.extend(_iterator_functions(t))
    out.append("")
    out.append("   static Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> genericIfNotifiee("
               "Kiv::Ptr<Kiv::GenericIf::NotifieeConst> const& observer) {")
    out.append("      return Kiv::allocate<GenericIfNotifiee_>(observer);")
    out.append("   }")
    out.extend(_factory_function(t))
    extra = _extend("reflection_members", t)
    if extra:
        out.append("")
        out.extend(extra)
    if t.options.get("dir"):
        out.append("")
        out.append("   static Kiv::Ptr<Kiv::Entity> newEntityForDir(Kiv::Name const& name, Kiv::Dir*) {")
        if t.options.get("factory"):
            out.append("      return %sFactory(name);" % _lower(s))
        else:
            out.append("      return Kiv::allocate<%s>(name);" % s)
        out.append("   }")
    out.append("};")
    out.append("")
    out.append("} // namespace")
    return out


# ---------------------------------------------------------------------------------------------
# State machines

def _reactor(m):
    return "Kiv%s" % _cap(m.name)


def _nested(t):
    """The declared types nested in t (Outer::Inner), in declaration order."""
    return [x for x in _declared.values() if getattr(x, "outer", None) is t]


def _nested_forwards(t):
    return ["class %s;" % x.short for x in _nested(t)]


def _nested_aliases(t):
    """Inside the outer class: the nested type's own name for its generated class."""
    return ["   using %s = %s;" % (x.name.rsplit("::", 1)[1], x.short) for x in _nested(t)]


def _followed(t):
    """The followed single inputs (reference attributes with react=, and single owned children
    with react=)."""
    return [m for m in t.members if "react" in m.options and (m.kind == "reference" or _owned(m))]


def _owned(m):
    """A state machine's single owned child (a child without key=)."""
    return m.kind == "child" and not _inst(m)


def _owned_params(m):
    """The parameter list of a single owned child's xIs."""
    if m.type in PLATFORM_OWNED:
        return PLATFORM_OWNED[m.type]["params"]
    return _ctor_params(_decl(m.type))


def _owned_create(m):
    if m.type in PLATFORM_OWNED:
        return PLATFORM_OWNED[m.type]["create"]
    return "Kiv::allocate<%s>(%s)" % (m.type, ", ".join(n for n, _ in _ctor_args(_decl(m.type))))


def _owned_same(m):
    """The test that the held child `held` answers xIs's arguments, or None."""
    if m.type in PLATFORM_OWNED:
        return PLATFORM_OWNED[m.type]["same"]
    args = _ctor_args(_decl(m.type))
    return " && ".join("held->%s() == %s" % (n, n) for n, _ in args) or "true"


def _member_reactors(t):
    """The collections that keep one reactor per followed input."""
    return [m for m in t.members if "react" in m.options and m.kind == "collection"]


class _PlatformAttr:
    """A notifying attribute of a platform observable, shaped like a schema member."""
    def __init__(self, name, key):
        self.name = name
        self.kind = "collection" if key else "scalar"
        self.options = {"key": key} if key else {}


def _target_attr(m, name):
    if m.type in PLATFORM_OBSERVABLES:
        return _PlatformAttr(name, PLATFORM_OBSERVABLES[m.type][name])
    return next(x for x in _decl(m.type).members if x.name == name)


def _target_keyed(x):
    return x.kind in ("collection", "table") or _inst(x)


def _pairs(m, option):
    """An option of attr:fn pairs as a dict (empty when absent or not of that form)."""
    text = m.options.get(option, "")
    if ":" not in text:
        return {}
    return dict(p.split(":", 1) for p in text.split(","))


def _immediate_name(m, a):
    """The state machine's function a reactor's kivImmediate handler of a calls, or None:
    immediate=<attr>:<fn>[,...] names one per attribute, immediate=<fn> one for every keyed one."""
    pairs = _pairs(m, "immediate")
    if pairs:
        return pairs.get(a)
    return m.options.get("immediate")


def _immediate_fns(m):
    """Every function the kivImmediate handlers of m's reactor call."""
    pairs = _pairs(m, "immediate")
    if pairs:
        return list(pairs.values())
    return [m.options["immediate"]] if "immediate" in m.options else []


def _sweep(m):
    return m.options["sweep"].split(",") if "sweep" in m.options else []


def _handler_name(m, a):
    """The state machine's function a reactor's handler of reacted attribute a calls."""
    pairs = _pairs(m, "handler")
    if pairs:
        return pairs.get(a, "handle%s" % _cap(a))
    if "handler" in m.options:
        return m.options["handler"]
    if m.kind == "collection":
        return "handle%s%s" % (_cap(m.name), _cap(a))
    return "handle%s" % _cap(a)


def _followed_ptr(m):
    """What a followed input's accessors take and answer: a writable one is held non-const."""
    return "Kiv::Ptr<%s%s>" % (m.type, "" if "writable" in m.options else " const")


def _followed_base(m):
    """The observer class a followed input's reactor derives from: Notifiee when the input is
    writable or an owned child (a platform type only when it offers one), else NotifieeConst."""
    base = _observer_base(m.type)
    if ("writable" in m.options or _owned(m)) and (
            m.type not in PLATFORM_OBSERVABLES or m.type in PLATFORM_NOTIFIEE):
        return base[:-len("NotifieeConst")] + "Notifiee"
    return base


def _key_param(x):
    """The key parameter of the keyed handler of attribute x of a followed type."""
    return _karg(x)


def _emit_sm_header(t):
    short = t.short
    out = ["// %s (%s:%d)" % (t.name, t.schema_file.rel, t.where.line)]
    out.extend(_nested_forwards(t))
    out.append("class %s : public Kiv::PtrInterface {" % short)
    out.append("   KIV_ALLOC_TRACKED()")
    out.append("")
    out.append("public:")
    for m in _followed(t) + _member_reactors(t):
        out.append("   class %s;" % _reactor(m))
    out.extend(_nested_aliases(t))
    for m in t.members:
        if m.kind != "collection" and not _inst(m):
            continue
        k, v = m.options["key"], _cxx(m.type)
        if "react" in m.options:
            v = "Kiv::Ptr<%s>" % _reactor(m)
        if _inst(m):
            v = "Kiv::Ptr<%s>" % m.type
        out.append("   class %s : public Kiv::HashMap2018NodeExternKey<%s, %s> {" % (_node(m), k, v))
        out.append("   public:")
        out.append("      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;")
        out.append("   };")
        out.append("   using %s = Kiv::HashMap2018<%s, %s, %s>;" % (_coll(m), _node(m), k, v))
    out.append("")
    out.append("   static Kiv::KivType const _kivType;")
    out.append("")
    out.append("   explicit %s(%s);" % (short, _ctor_params(t)))
    out.append("   ~%s() override;" % short)
    out.append("   static Kiv::Ptr<%s> %sIs(%s);" % (short, short, _ctor_params(t)))
    out.append("")
    out.append("   void hasNotificationActiveIs(bool active) override;")
    out.append("   Kiv::KivType const* fwkType() const override { return &_kivType; }")
    out.append("   // Marks every reactor for deletion (true) or back, then the state machine itself.")
    out.append("   virtual void kivDoZombieReactors(bool zombie);")
    for m in t.members:
        out.append("")
        if "react" in m.options and m.kind == "collection":
            k, coll, n = m.options["key"], _coll(m), m.name
            out.append("   Kiv::Ptr<%s const> %s(%s key) const;" % (m.type, n, _karg(m)))
            out.append("   U32 %sSize() const { return static_cast<U32>(%s_.size()); }" % (n, n))
            out.append("   bool %sContains(%s key) const { return %s_.contains(key); }"
                       % (n, _karg(m), n))
            out.append("   %s::IteratorConst %sIteratorConst() const { return %s_.iterator(); }"
                       % (coll, n, n))
            out.append("   %s const& kiv%sColl() const { return %s_; }" % (coll, _cap(n), n))
            out.append("   void %sIs(Kiv::Ptr<%s const> const& v);" % (n, m.type))
            out.append("   Kiv::Ptr<%s const> %sDel(%s key);" % (m.type, n, _karg(m)))
            out.append("   void %sDelAll();" % n)
            out.append("   void %sNotify(%s) const {}" % (n, _karg(m)))
        elif _owned(m):
            out.append("   Kiv::Ptr<%s> const& %s() const { return %s_; }" % (m.type, m.name, m.name))
            out.append("   Kiv::Ptr<%s> %sIs(%s);" % (m.type, m.name, _owned_params(m)))
            out.append("   Kiv::Ptr<%s> %sDel();" % (m.type, m.name))
        elif "react" in m.options:
            fp = _followed_ptr(m)
            out.append("   %s %s() const;" % (fp, m.name))
            out.append("   void %sIs(%s const& v);" % (m.name, fp))
            out.append("   %s %sDel();" % (fp, m.name))
        else:
            out.extend(_header_members(t, m))
    out.extend(_native_accessors(t))
    out.append("")
    out.append("   // Written by hand.")
    own = {m.name for m in t.members if m.kind == "function"}
    if "handleInitialized" not in own:
        out.append("   void handleInitialized();")
    if t.options.get("delete") and "handleDelete" not in own:
        out.append("   void handleDelete();")
    declared = set()
    for op in t.options.get("operations", "").split(",") if t.options.get("operations") else []:
        out.append("   void %s();" % op)
    for m in t.members:
        if "after" in m.options and m.options["after"] not in own | declared:
            declared.add(m.options["after"])
            out.append("   void %s();" % m.options["after"])
    if "prestart" in t.options and t.options["prestart"] not in own | declared:
        declared.add(t.options["prestart"])
        out.append("   void %s();" % t.options["prestart"])
    for m in _followed(t) + _member_reactors(t):
        member = ["%s member" % _karg(m)] if m.kind == "collection" else []
        if "onfollow" in m.options and m.options["onfollow"] not in own | declared:
            declared.add(m.options["onfollow"])
            out.append("   void %s(%s);" % (m.options["onfollow"], member[0]))
        for o in ("onrepoint",):
            if o in m.options and m.options[o] not in own | declared:
                declared.add(m.options[o])
                params = ""
                if m.kind == "collection":
                    params = "%s& reactor, Kiv::Ptr<%s const> const& previous" % (_reactor(m), m.type)
                out.append("   void %s(%s);" % (m.options[o], params))
        for o in ("oncreate", "onzombie"):
            if o in m.options and m.options[o] not in own | declared:
                declared.add(m.options[o])
                out.append("   void %s(%s& reactor);" % (m.options[o], _reactor(m)))
        if "hook" in m.options:
            continue   # the reactor's handlers are written by hand and call what they need
        for a in _reacts(m):
            x = _target_attr(m, a)
            h = _handler_name(m, a)
            if h in own or h in declared:
                continue
            declared.add(h)
            params = member + (["%s key" % _key_param(x)] if _target_keyed(x) else [])
            out.append("   void %s(%s);" % (h, ", ".join(params)))
        extra = _immediate_fns(m) + _sweep(m)
        for f in extra:
            if f not in own and f not in declared:
                declared.add(f)
                out.append("   void %s();" % f)
    own_bare = {m.name for m in t.members if m.kind == "function" and not m.options.get("params")}
    for f in (t.options["start"].split(",") if t.options.get("start") else []):
        if f not in own_bare and f not in declared:
            declared.add(f)
            out.append("   void %s();" % f)
    out.append("")
    out.append("private:")
    for m in t.members:
        if _owned(m):
            out.append("   Kiv::Ptr<%s> %s_;" % (m.type, m.name))
        if "react" in m.options and (m.kind == "reference" or _owned(m)):
            out.append("   Kiv::Ptr<%s> kiv%s_;" % (_reactor(m), _cap(m.name)))
        elif m.kind == "collection" or _inst(m):
            out.append("   %s %s_;" % (_coll(m), m.name))
        elif m.kind in ("scalar", "reference"):
            out.append("   %s %s_;" % (_mcxx(m), m.name))
    out.extend("   %s %s_;" % (m.type, m.name) for m in t.natives)
    out.append("};")
    for m in _followed(t):
        r = _reactor(m)
        out.append("")
        out.append("// Follows %s for %s." % (m.name, t.name))
        out.append("class %s::%s : public %s {" % (short, r, _followed_base(m)))
        out.append("public:")
        out.append("   %s(%s* owner, Kiv::Ptr<%s const> const& notifier);" % (r, short, m.type))
        out.append("   ~%s() override;" % r)
        out.append("   %s* owner() const noexcept { return owner_; }" % short)
        out.append("   void ownerIs(%s* owner) noexcept { owner_ = owner; }" % short)
        out.append("   virtual void kivDoZombieReactors(bool zombie);")
        if _sweep(m):
            out.append("   // Takes a new notifier of the followed type and sweeps it, then registers.")
            out.append("   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;")
        for a in _reacts(m):
            x = _target_attr(m, a)
            if _target_keyed(x):
                out.append("   void on%s(%s key) override;" % (_cap(a), _key_param(x)))
                if "hook" in m.options or _immediate_name(m, a):
                    out.append("   void on%skivImmediate() override;" % _cap(a))
                else:
                    out.append("   void on%skivImmediate() override {}" % _cap(a))
            else:
                out.append("   void on%s() override;" % _cap(a))
        out.append("")
        out.append("private:")
        out.append("   %s* owner_;" % short)
        out.append("};")
    for m in _member_reactors(t):
        r, k = _reactor(m), m.options["key"]
        out.append("")
        out.append("// Follows one member input of %s for %s, filed under the input's %s."
                   % (m.name, t.name, m.options["keyattr"]))
        out.append("class %s::%s : public %s {" % (short, r, _observer_base(m.type)))
        out.append("   KIV_ALLOC_TRACKED()")
        out.append("")
        out.append("public:")
        out.append("   %s(Kiv::Ptr<%s const> const& notifier, %s* owner);" % (r, m.type, short))
        out.append("   ~%s() override;" % r)
        out.append("   // The key of the followed input (the default key when it follows none).")
        out.append("   %s fwkKey() const;" % k)
        out.append("   %s* owner() const noexcept { return owner_; }" % short)
        out.append("   void ownerIs(%s* owner) noexcept { owner_ = owner; }" % short)
        out.append("   virtual void kivDoZombieReactors(bool zombie);")
        for a in _reacts(m):
            x = _target_attr(m, a)
            if _target_keyed(x):
                out.append("   void on%s(%s key) override;" % (_cap(a), _key_param(x)))
                out.append("   void on%skivImmediate() override%s" % (
                    _cap(a), ";" if "hook" in m.options else " {}"))
            else:
                out.append("   void on%s() override;" % _cap(a))
        out.append("")
        out.append("private:")
        out.append("   %s* owner_;" % short)
        out.append("};")
    if t.options.get("factory"):
        out.append("")
        out.append("Kiv::Ptr<%s> %sFactory(%s);" % (short, _lower(short), _ctor_params(t)))
    return out


def _emit_sm_source(t, offsets):
    short = t.short
    refl = "_kiv_%s" % t.name.replace("::", "_")
    args = _ctor_args(t)
    names = ", ".join(n for n, _ in args)
    out = ["// %s" % t.name, ""]
    # Constructor.
    ctor_names = {n for n, _ in args}
    inits = []
    for m in t.members:
        if "react" in m.options:
            continue
        if m.kind in ("scalar", "reference"):
            if m.name in ctor_names:
                inits.append("%s_(%s)" % (m.name, m.name))
            elif m.kind == "scalar" and _default(m) is not None:
                inits.append("%s_(%s)" % (m.name, _default(m)))
            elif m.kind == "scalar":
                # Value-initialised: a platform enumeration without a default starts at 0.
                inits.append("%s_()" % m.name)
    out.append("%s::%s(%s)%s {" % (short, short, _ctor_params(t),
                                 (" : " + ", ".join(inits)) if inits else ""))
    for m in _followed(t):
        if m.name in ctor_names:
            out.append("   if (%s) kiv%s_ = Kiv::allocate<%s>(this, %s);"
                       % (m.name, _cap(m.name), _reactor(m), m.name))
    for m in t.members:
        if (_owned(m) or m in _followed(t)) and m.name not in ctor_names and "default" in m.options:
            out.append("   %sIs(%s);" % (m.name, m.options["default"]))
    if "prestart" in t.options:
        out.append("   %s();" % t.options["prestart"])
    out.append("   handleInitialized();")
    for f in (t.options["start"].split(",") if t.options.get("start") else []):
        out.append("   %s();" % f)
    out.append("}")
    out.append("")
    out.append("%s::~%s() {" % (short, short))
    if t.options.get("delete"):
        out.append("   handleDelete();")
    out.append("   kivDoZombieReactors(true);")
    for m in _followed(t):
        out.append("   if (kiv%s_) kiv%s_->ownerIs(nullptr);" % (_cap(m.name), _cap(m.name)))
    for m in _member_reactors(t):
        out.append("   for (auto i = %s_.iterator(); i; ++i) i->value()->ownerIs(nullptr);" % m.name)
    if any(_owned(m) for m in t.members):
        # Owned children and members of instantiating collections go through their remove
        # operations, in declaration order.
        for m in t.members:
            if _owned(m):
                out.append("   %sDel();" % m.name)
            elif _inst(m):
                out.append("   %sDelAll();" % m.name)
    for m in reversed(t.members):
        if m.kind == "collection":
            out.append("   %s_.clear();" % m.name)
    out.append("}")
    out.append("")
    out.append("Kiv::Ptr<%s> %s::%sIs(%s) {" % (short, short, short, _ctor_params(t)))
    for m in t.members:
        if "required" in m.options and m.name in ctor_names:
            out.append('   if (!%s) Kiv::throwNullConstructorParameter("%s", "%s");'
                       % (m.name, m.name, t.name))
    if t.options.get("nonnull"):
        by_name = {x.name: x for x in t.members}
        for n, _ in args:
            if n in by_name and by_name[n].kind == "reference" and "required" not in by_name[n].options:
                out.append('   if (!%s) Kiv::throwNullConstructorParameter("%s", "%s");' % (n, n, t.name))
    out.append("   return Kiv::allocate<%s>(%s);" % (short, names))
    out.append("}")
    if t.options.get("factory"):
        out.append("")
        out.append("Kiv::Ptr<%s> %sFactory(%s) {" % (short, _lower(short), _ctor_params(t)))
        out.append("   return %s::%sIs(%s);" % (short, short, names))
        out.append("}")
    out.append("")
    out.append("void %s::hasNotificationActiveIs(bool active) {" % short)
    out.append("   Kiv::PtrInterface::hasNotificationActiveIs(active);")
    for m in _followed(t):
        c = _cap(m.name)
        out.append("   if (kiv%s_ && !kiv%s_->kivMarkedForDeletion()) kiv%s_->hasNotificationActiveIs(active);"
                   % (c, c, c))
    for m in _member_reactors(t):
        out.append("   for (auto i = %s_.iterator(); i; ++i) {" % m.name)
        out.append("      if (!i->value()->kivMarkedForDeletion()) i->value()->hasNotificationActiveIs(active);")
        out.append("   }")
    out.append("}")
    out.append("")
    out.append("void %s::kivDoZombieReactors(bool zombie) {" % short)
    out.append("   if (kivMarkedForDeletion() == zombie) return;")
    for m in _followed(t):
        out.append("   if (kiv%s_) kiv%s_->kivDoZombieReactors(zombie);" % (_cap(m.name), _cap(m.name)))
    for m in _member_reactors(t):
        out.append("   for (auto i = %s_.iterator(); i; ++i) i->value()->kivDoZombieReactors(zombie);"
                   % m.name)
    out.append("   kivMarkedForDeletionIs(zombie);")
    out.append("}")
    for m in t.members:
        out.append("")
        if "react" in m.options and m.kind == "collection":
            out.extend(_sm_member_reactors(t, m))
            continue
        if _owned(m):
            out.extend(_sm_owned_mutators(t, m))
            if "react" not in m.options:
                continue
        elif "react" not in m.options:
            out.extend(_sm_plain_mutators(t, m))
            continue
        n, c, r, T = m.name, _cap(m.name), _reactor(m), m.type
        if m.kind == "reference":
            fp = _followed_ptr(m)
            out.append("%s %s::%s() const {" % (fp, short, n))
            if "writable" in m.options:
                out.append("   // Followed as handed over: the reactor's notifier is the input itself.")
                out.append("   return %s(kiv%s_ ? const_cast<%s*>(kiv%s_->notifier()) : nullptr);" % (fp, c, T, c))
            else:
                out.append("   return %s(kiv%s_ ? kiv%s_->notifier() : nullptr);" % (fp, c, c))
            out.append("}")
            out.append("")
            out.append("void %s::%sIs(%s const& v) {" % (short, n, fp))
            out.append("   if (%s() == v) return;" % n)
            out.append("   if (!v) {")
            out.append("      %sDel();" % n)
            out.append("      return;")
            out.append("   }")
            out.append("   if (kiv%s_) {" % c)
            out.append("      kiv%s_->notifierIs(v);" % c)
            if "onrepoint" in m.options:
                out.append("      if (!kiv%s_->kivMarkedForDeletion()) %s();" % (c, m.options["onrepoint"]))
            out.append("   } else {")
            out.append("      kiv%s_ = Kiv::allocate<%s>(this, v);" % (c, r))
            out.append("      kiv%s_->kivDoZombieReactors(kivMarkedForDeletion());" % c)
            out.append("   }")
            out.append("}")
            out.append("")
            out.append("%s %s::%sDel() {" % (fp, short, n))
            out.append("   %s followed = %s();" % (fp, n))
            out.extend(_release_reactor(r, c))
            out.append("   return followed;")
            out.append("}")
            out.append("")
        out.append("%s::%s::%s(%s* owner, Kiv::Ptr<%s const> const& notifier) : owner_(owner) {"
                   % (short, r, r, short, T))
        if _sweep(m):
            out.append("   %s::notifierIs(notifier);   // no sweep" % _followed_base(m))
        else:
            out.append("   notifierIs(notifier);")
        out.append("   isRegisteredNotifieeIs(true);")
        out.append("}")
        if _sweep(m):
            out.append("")
            out.append("void %s::%s::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {" % (short, r))
            out.append("   Kiv::Ptr<%s const> const next(dynamic_cast<%s const*>(n.ptr()));" % (T, T))
            out.append("   if (static_cast<Kiv::PtrInterface const*>(next.ptr()) == "
                       "static_cast<Kiv::PtrInterface const*>(notifier())) return;")
            out.append("   %s::notifierIs(next);" % _followed_base(m))
            out.append("   if (next) {")
            for f in _sweep(m):
                out.append("      if (owner_ && !kivMarkedForDeletion()) owner_->%s();" % f)
            out.append("   }")
            out.append("   isRegisteredNotifieeIs(true);")
            out.append("}")
        out.append("")
        out.append("%s::%s::~%s() = default;" % (short, r, r))
        out.append("")
        out.append("void %s::%s::kivDoZombieReactors(bool zombie) {" % (short, r))
        out.append("   if (kivMarkedForDeletion() == zombie) return;")
        out.append("   if (notifier()) hasNotificationActiveIs(!zombie);")
        out.append("   kivMarkedForDeletionIs(zombie);")
        out.append("}")
        for a in _reacts(m) if "hook" not in m.options else []:
            x = _target_attr(m, a)
            out.append("")
            if _target_keyed(x):
                out.append("void %s::%s::on%s(%s key) {" % (short, r, _cap(a), _key_param(x)))
                out.append("   if (owner_ && !kivMarkedForDeletion()) owner_->%s(key);"
                           % _handler_name(m, a))
                if _immediate_name(m, a):
                    out.append("}")
                    out.append("")
                    out.append("void %s::%s::on%skivImmediate() {" % (short, r, _cap(a)))
                    out.append("   if (owner_ && !kivMarkedForDeletion()) owner_->%s();"
                               % _immediate_name(m, a))
            else:
                out.append("void %s::%s::on%s() {" % (short, r, _cap(a)))
                out.append("   if (owner_ && !kivMarkedForDeletion()) owner_->%s();" % _handler_name(m, a))
            out.append("}")
    out.append("")
    out.extend(_source_tables(t, short))
    out.append("")
    out.extend(_sm_reflection(t, refl))
    out.append("")
    has_coll = any(m.kind == "collection" or _inst(m) for m in t.members)
    fields = [
        "kivTypeNames + %d, // %s" % (offsets[t.name], _cxx_string(t.name)),
        "nullptr",
        "kivAttrs_%s" % short,
        "kivCtorArgs_%s" % short if args else "nullptr",
        "nullptr", "nullptr", "nullptr",
        _fn("Kiv::GenericIfEntityOps::fromPointer"),
        _fn("%s::genericIfFromCtorArgs" % refl) if t.options.get("factory") else "nullptr",
        _fn("Kiv::GenericIfEntityOps::fromText"),
        _fn("%s::genericIfAttributeOp" % refl),
        _fn("%s::genericIfIterator" % refl) if has_coll else "nullptr",
        _fn("%s::genericIfIteratorKey" % refl) if has_coll else "nullptr",
        "nullptr",
        "Kiv::sizeAndAlignmentOf<%s>()" % short,
        "%d" % len(_described(t)),
        _kind_word(t),
    ]
    out.append("KIV_CONSTINIT Kiv::KivType const %s::_kivType = {" % short)
    for f in fields:
        comment = ""
        if "//" in f:
            f, comment = f.split(" //", 1)
            f = f.rstrip(",")
            comment = " //" + comment
        out.append("   %s,%s" % (f, comment))
    out.append("};")
    return out


def _release_reactor(r, c):
    """Lets the reactor kiv<c>_ of class r go: marked for deletion, back pointer cut, notification
    off."""
    return ["   if (Kiv::Ptr<%s> reactor = std::move(kiv%s_)) {" % (r, c),
            "      reactor->kivDoZombieReactors(true);",
            "      reactor->ownerIs(nullptr);",
            "      reactor->hasNotificationActiveIs(false);",
            "   }"]


def _sm_owned_mutators(t, m):
    """xIs and xDel of a single owned child (and of its reactor, with react=)."""
    short, n, c, T = t.short, m.name, _cap(m.name), m.type
    plat = PLATFORM_OWNED.get(T, {})
    same, update, drop = _owned_same(m), plat.get("update"), plat.get("drop")
    react, after = "react" in m.options, m.options.get("after")
    out = ["Kiv::Ptr<%s> %s::%sIs(%s) {" % (T, short, n, _owned_params(m))]
    if same or update:
        out.append("   if (Kiv::Ptr<%s> const& held = %s_) {" % (T, n))
        if same:
            out.append("      if (%s) return held;" % same)
        if update:
            out.append("      %s;" % update)
            out.append("      return held;")
        out.append("   }")
    if not update:
        out.append("   if (%s_) %sDel();" % (n, n))
    out.append("   Kiv::Ptr<%s> created = %s;" % (T, _owned_create(m)))
    out.append("   %s_ = created;" % n)
    if react:
        out.append("   kiv%s_ = Kiv::allocate<%s>(this, Kiv::Ptr<%s const>(created));" % (c, _reactor(m), T))
        out.append("   kiv%s_->kivDoZombieReactors(kivMarkedForDeletion());" % c)
    if after:
        out.append("   %s();" % after)
    out.append("   return created;")
    out.append("}")
    out.append("")
    out.append("Kiv::Ptr<%s> %s::%sDel() {" % (T, short, n))
    out.append("   Kiv::Ptr<%s> held = std::move(%s_);" % (T, n))
    out.append("   if (!held) return held;")
    if react:
        out.extend(_release_reactor(_reactor(m), c))
    if drop:
        out.append("   %s;" % drop)
    if after:
        out.append("   %s();" % after)
    out.append("   return held;")
    out.append("}")
    out.append("")
    return out


def _sm_plain_mutators(t, m):
    """Mutators of a state machine's own state: as an entity's, without notification."""
    short, n = t.short, m.name
    out = []
    if _immutable(m):
        return out
    if m.kind == "scalar":
        out.append("void %s::%sIs(%s v) { %s_ = v; }" % (short, n, _param(m.type), n))
        if "inc" in m.options:
            out.append("%s %s::%sInc(%s d) { return %s_ = static_cast<%s>(%s_ + d); }"
                       % (m.type, short, n, _param(m.type), n, m.type, n))
    elif m.kind == "reference" and not _immutable(m):
        out.append("void %s::%sIs(%s v) {" % (short, n, _mparam(m)))
        out.append('   if (!v) Kiv::throwNullMutatorParameter("%s", "%s");' % (n, t.name))
        out.append("   %s_ = v;" % n)
        out.append("}")
    elif m.kind == "collection":
        k, v = m.options["key"], _cxx(m.type)
        if _value_alone(m) and "follow" in m.options:
            f = m.options["follow"]
            out.append("void %s::%sIs(%s v) {" % (short, n, _param(m.type)))
            out.append('   if (!v) Kiv::throwNullMutatorParameter("%s", "%s");' % (n, t.name))
            out.append("   %s const key = %s;" % (k, _key_of(m, "v")))
            out.append("   if (%s_.set(key, v) == Kiv::SetResult::unchanged) return;" % n)
            out.append("   %sIs(v);" % f)
            out.append("}")
        elif _value_alone(m):
            out.append("void %s::%sIs(%s v) {" % (short, n, _param(m.type)))
            if _ref_coll(m):
                out.append('   if (!v) Kiv::throwNullMutatorParameter("%s", "%s");' % (n, t.name))
            out.append("   %s_.set(%s, v);" % (n, _key_of(m, "v")))
            out.append("}")
        elif "after" in m.options:
            out.append("void %s::%sIs(%s key, %s v) {" % (short, n, _karg(m), _param(m.type)))
            out.append("   if (%s_.set(key, v) != Kiv::SetResult::unchanged) %s();"
                       % (n, m.options["after"]))
            out.append("}")
        else:
            out.append("void %s::%sIs(%s key, %s v) { %s_.set(key, v); }"
                       % (short, n, _karg(m), _param(m.type), n))
        out.append("%s %s::%sDel(%s) {" % (v, short, n, _key_in(m)[0]))
        out.extend(_key_in(m)[1])
        out.append("   %s removed{};" % v)
        if "after" in m.options:
            out.append("   if (%s_.remove(key, removed)) %s();" % (n, m.options["after"]))
        elif "follow" in m.options:
            out.append("   if (%s_.remove(key, removed)) %sDel(key);" % (n, m.options["follow"]))
        else:
            out.append("   %s_.remove(key, removed);" % n)
        out.append("   return removed;")
        out.append("}")
        if "after" in m.options or "follow" in m.options:
            out.append("void %s::%sDelAll() {" % (short, n))
            out.append("   for (auto i = %s_.iterator(); i; ++i) %sDel(i->key());" % (n, n))
            out.append("}")
        else:
            out.append("void %s::%sDelAll() { %s_.clear(); }" % (short, n, n))
        out.append("void %s::%sNotify(%s) const {}" % (short, n, _karg(m)))
    elif _inst(m):
        k, v = m.options["key"], "Kiv::Ptr<%s>" % m.type
        out.append("%s %s::%sIs(%s key) {" % (v, short, n, _karg(m)))
        out.append("   if (%s const* member = %s_.find(key)) return member->value();" % (_node(m), n))
        out.append("   %s created = Kiv::allocate<%s>(key);" % (v, m.type))
        out.append("   %s_.set(key, created);" % n)
        out.append("   return created;")
        out.append("}")
        out.append("%s %s::%sDel(%s) {" % (v, short, n, _key_in(m)[0]))
        out.extend(_key_in(m)[1])
        out.append("   %s removed;" % v)
        out.append("   %s_.remove(key, removed);" % n)
        out.append("   return removed;")
        out.append("}")
        out.append("void %s::%sDelAll() {" % (short, n))
        out.append("   for (auto i = %s_.iterator(); i; ++i) %sDel(i->key());" % (n, n))
        out.append("}")
        out.append("void %s::%sNotify(%s) const {}" % (short, n, _karg(m)))
    return out


def _sm_member_reactors(t, m):
    """The accessors of a collection of reactors and the reactor class's members."""
    short, n, c, r, T = t.short, m.name, _cap(m.name), _reactor(m), m.type
    k, ka = m.options["key"], m.options["keyattr"]
    out = []
    out.append("Kiv::Ptr<%s const> %s::%s(%s key) const {" % (T, short, n, _karg(m)))
    out.append("   %s const* member = %s_.find(key);" % (_node(m), n))
    out.append("   return Kiv::Ptr<%s const>(member ? member->value()->notifier() : nullptr);" % T)
    out.append("}")
    out.append("")
    out.append("void %s::%sIs(Kiv::Ptr<%s const> const& v) {" % (short, n, T))
    out.append('   if (!v) Kiv::throwNullMutatorParameter("%s", "%s");' % (n, t.name))
    out.append("   %s const key = v->%s();" % (k, ka))
    out.append("   if (%s const* member = %s_.find(key)) {" % (_node(m), n))
    out.append("      Kiv::Ptr<%s> const reactor = member->value();" % r)
    out.append("      if (reactor->notifier() == v.ptr()) return;")
    if "onrepoint" in m.options:
        out.append("      Kiv::Ptr<%s const> const previous(reactor->notifier());" % T)
    out.append("      reactor->notifierIs(v);")
    out.append("      reactor->isRegisteredNotifieeIs(true);")
    out.append("      reactor->kivDoZombieReactors(kivMarkedForDeletion());")
    if "onrepoint" in m.options:
        out.append("      if (!reactor->kivMarkedForDeletion()) %s(*reactor, previous);" % m.options["onrepoint"])
    elif "onfollow" in m.options:
        out.append("      %s(key);   // the new input is taken in whole, as a new one is"
                   % m.options["onfollow"])
    out.append("      return;")
    out.append("   }")
    out.append("   Kiv::Ptr<%s> const reactor = Kiv::allocate<%s>(v, this);" % (r, r))
    out.append("   reactor->hasNotificationActiveIs(true);")
    out.append("   %s_.set(key, reactor);" % n)
    out.append("   reactor->kivDoZombieReactors(kivMarkedForDeletion());")
    out.append("}")
    out.append("")
    out.append("Kiv::Ptr<%s const> %s::%sDel(%s) {" % (T, short, n, _key_in(m)[0]))
    out.extend(_key_in(m)[1])
    out.append("   Kiv::Ptr<%s> reactor;" % r)
    out.append("   if (!%s_.remove(key, reactor)) return Kiv::Ptr<%s const>();" % (n, T))
    out.append("   Kiv::Ptr<%s const> followed(reactor->notifier());" % T)
    out.append("   reactor->kivDoZombieReactors(true);")
    out.append("   reactor->ownerIs(nullptr);")
    out.append("   reactor->hasNotificationActiveIs(false);")
    out.append("   return followed;")
    out.append("}")
    out.append("")
    out.append("void %s::%sDelAll() {" % (short, n))
    out.append("   for (auto i = %s_.iterator(); i; ++i) %sDel(i->key());" % (n, n))
    out.append("}")
    out.append("")
    out.append("%s::%s::%s(Kiv::Ptr<%s const> const& notifier, %s* owner) : owner_(owner) {"
               % (short, r, r, T, short))
    out.append("   notifierIs(notifier);")
    out.append("   isRegisteredNotifieeIs(true);")
    if "onfollow" in m.options:
        out.append("   owner_->%s(fwkKey());" % m.options["onfollow"])
    if "oncreate" in m.options:
        out.append("   owner_->%s(*this);" % m.options["oncreate"])
    out.append("}")
    out.append("")
    out.append("%s::%s::~%s() = default;" % (short, r, r))
    out.append("")
    out.append("%s %s::%s::fwkKey() const {" % (k, short, r))
    out.append("   return notifier() ? %s(notifier()->%s()) : %s();" % (k, ka, k))
    out.append("}")
    out.append("")
    out.append("void %s::%s::kivDoZombieReactors(bool zombie) {" % (short, r))
    out.append("   if (kivMarkedForDeletion() == zombie) return;")
    out.append("   if (notifier()) hasNotificationActiveIs(!zombie);")
    if "onzombie" in m.options:
        out.append("   if (owner_) owner_->%s(*this);" % m.options["onzombie"])
    out.append("   kivMarkedForDeletionIs(zombie);")
    out.append("}")
    for a in _reacts(m) if "hook" not in m.options else []:
        x = _target_attr(m, a)
        h = _handler_name(m, a)
        out.append("")
        if _target_keyed(x):
            out.append("void %s::%s::on%s(%s key) {" % (short, r, _cap(a), _key_param(x)))
            out.append("   if (owner_ && !kivMarkedForDeletion()) owner_->%s(fwkKey(), key);" % h)
        else:
            out.append("void %s::%s::on%s() {" % (short, r, _cap(a)))
            out.append("   if (owner_ && !kivMarkedForDeletion()) owner_->%s(fwkKey());" % h)
        out.append("}")
    return out


def _sm_reflection(t, refl):
    s = t.short
    out = ["namespace {", "", "// Reflection of %s." % t.name, "struct %s {" % refl]
    out.append("   using Ops = Kiv::GenericIfEntityOps;")
    out.append("")
    out.append(_ATTRIBUTE_OP_SIGNATURE)
    out.append(_ATTRIBUTE_OP_CONST)
    out.append("      (void)key, (void)value, (void)args;")
    out.append("      auto& self = *static_cast<%s*>(object);" % s)
    out.append("      (void)self;")
    out.extend(_attribute_op_switch(s))
    for m in _described(t):
        if "react" in m.options and m.kind == "collection":
            k = m.options["key"]
            out.append("      case %d:" % m.id)
            out.append("         return Ops::followedMembers(")
            out.append("            op, key, value, self.kiv%sColl(), [&](%s k) { return self.%s(k); },"
                       % (_cap(m.name), _karg(m), m.name))
            out.append("            [](auto const& v) { return v->%s(); }," % m.options["keyattr"])
            out.append("            [&](Kiv::Ptr<%s const> const& v) { self.%sIs(v); }, [&](%s k) { return self.%sDel(k); });"
                       % (m.type, m.name, _karg(m), m.name))
        elif "react" in m.options or _owned(m):
            out.append("      case %d:" % m.id)
            out.append("         return Ops::readOnly(op, self.%s());" % m.name)
        elif _inst(m):
            out.extend(_instantiating_case(m))
        elif m.kind in ("scalar", "reference", "collection"):
            out.extend(_attribute_case(m))
        elif m.kind == "function":
            out.extend(_function_case(m))
    out.extend(_ATTRIBUTE_OP_END)
    if any(m.kind == "collection" or _inst(m) for m in t.members):
        out.extend(_iterator_functions(t))
    out.extend(_factory_function(t))
    out.append("};")
    out.append("")
    out.append("} // namespace")
    return out
