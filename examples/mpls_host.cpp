// Example host: loads libmpls.so the way an agent does, shows what it registered, then starts
// agent processes, each loading libmpls.so in turn, and drives the library's roads through them.
//
//   mpls_host <path to libmpls.so> [<path to mpls_agent>]
//
// The host links only the platform layer. Loading the library runs its load-time initializers,
// which register every type of the library with the platform's type registry; the host then finds
// types by name and works with them through their descriptors alone: it prints them, and builds
// one value or entity of each type of the hardware, tunnel-interface and segment-routing models
// from default constructor arguments. The agents (mpls_agent, by
// default beside this executable) run one role each and answer the host's commands; the host
// prints what each agent did and saw, compares every reader's view with its writer's, and exits
// non-zero on any difference:
//   1. the LFIB road: a writer publishes consolidated routes through the LFIB writer (vias merged,
//      keys allocated) and, as a VPN producer, routes ending in IP lookups; a direct reader and a
//      shadow, started before the writer, follow it; the shadow runs the tracking and IP-lookup
//      state machines, whose outputs are compared with the same machines' in the writer;
//   2. the LDP road: an LDP process changes its label bindings and tells the label binding
//      producer; consumers in two processes (one started later) rebuild them, drop what becomes
//      empty, and follow the producer clearing its rows when it stops;
//   3. the segment-routing road: one agent publishes a segment-routing status tree through the
//      attribute log, a second holds its replica, through building, changes and a resync;
//   4. the configuration road: two sources publish VRF-label inputs in the state database (this
//      process serves it), a merge agent merges them; a label configured by both is withdrawn and
//      logged, and comes back when one source lets it go.
#include "DemoDir.h"
#include "DemoProcess.h"
#include "Kiv/Entity.h"
#include "Kiv/EnumType.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/KivType.h"
#include "Orrery/Server.h"
#include "Tolo/EventLoop.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

using Kiv::KivType;

void printEnumeration(char const* typeName) {
   Kiv::KivType const* type = Kiv::typeNode(typeName);
   if (!type) {
      std::printf("  %s: not registered\n", typeName);
      return;
   }
   std::printf("  %s:", typeName);
   for (U32 i = 0; i < type->attrCount; ++i) {
      unsigned number = type->attrs[i].id;
      std::printf(" %u=%s", number, Kiv::EnumType<unsigned>::stringValue(number, type).c_str());
   }
   std::printf("\n");
}

void printByName(char const* typeName, char const* enumerator) {
   Kiv::KivType const* type = Kiv::typeNode(typeName);
   if (!type) return;
   std::printf("  %s '%s' is %u\n", typeName, enumerator,
               Kiv::EnumType<unsigned>::instance(Kiv::String(enumerator), type));
}

// ---- building by name -------------------------------------------------------------------------

// The types of the hardware, tunnel-interface and segment-routing models.
bool ofTheModels(std::string const& n) {
   for (char const* prefix : {"Mpls::Hardware::", "Mpls::SegmentRouting::", "Glima::SegmentRouting::"}) {
      if (n.rfind(prefix, 0) == 0) return true;
   }
   return n == "Ulvix::TunnelTapIntfId" || n == "Ulvix::MplsTapIntfConstants" || n == "Mpls::MtiStatus" ||
          n == "Mpls::MtiStatusDir";
}

using namespace Kiv::KindWord;

bool isObject(KivType const* t) {
   return t->kind == entityWithAttrLog || t->kind == entityWithAttrLogOnPlatformBase || t->kind == entity ||
          t->kind == object || t->kind == stateMachine;
}

// The attribute record of a name in the type or its bases.
Kiv::KivAttr const* attrOf(KivType const* t, std::string_view name) {
   for (; t; t = t->base) {
      if (Kiv::KivAttr const* a = t->attr(name)) return a;
   }
   return nullptr;
}

// A constructor argument of type t, built through the registry: a name, a text, zero for a builtin
// or an enumeration, the type's default value (from a null pointer), null for an object.
Kiv::Ptr<Kiv::GenericIf> defaultArgument(KivType const* t) {
   if (!t || isObject(t)) return nullptr;
   if (t == &Kiv::Builtin<Kiv::Name>::_kivType) return Kiv::genericIfOf(Kiv::Name("demo"));
   if (t == &Kiv::Builtin<Kiv::String>::_kivType) return Kiv::genericIfOf(Kiv::String("tunnelTap0"));
   if (t->kind == builtin || t->kind == enumeration) {
      U64 const zero[2] = {0, 0};   // the largest builtin is 8 bytes
      return Kiv::genericIfOf(t, zero);
   }
   if (!t->fromPointer) throw std::runtime_error(std::string("no default value of the argument type ") + t->name);
   return Kiv::kivFnAs<Kiv::GenericIfFn::FromPointer>(t->fromPointer)(t, nullptr, 0);
}

Kiv::GenericIfArgs defaultArguments(KivType const* t) {
   Kiv::GenericIfArgs args;
   for (Kiv::KivParam const* p = t->ctorArgs; p && p->name; ++p) {
      Kiv::KivAttr const* a = attrOf(t, p->name);
      KivType const* pt = std::string(p->type) == "Kiv::Name" ? &Kiv::Builtin<Kiv::Name>::_kivType
                          : a                                  ? a->type
                                                               : Kiv::typeNode(p->type);
      args.push_back(defaultArgument(pt));
   }
   return args;
}

// Builds one value or entity of each type of the models by name, from default constructor
// arguments, and prints it: a value's text, an entity's name and type. Answers how many of the
// buildable types could not be built.
unsigned buildEachByName() {
   unsigned built = 0, refused = 0, failures = 0;
   for (KivType const* t : Kiv::typeNodes()) {
      if (!ofTheModels(t->name)) continue;
      if (t->kind == enumeration) {
         Kiv::Ptr<Kiv::GenericIf> const v = defaultArgument(t);
         std::printf("  %-48s enumeration, first value %s\n", t->name, v->strRep().c_str());
         ++built;
         continue;
      }
      if (!t->fromCtorArgs) {
         std::printf("  %-48s cannot be built through reflection\n", t->name);
         ++refused;
         continue;
      }
      try {
         Kiv::Ptr<Kiv::GenericIf> const g = Kiv::genericIfNew(t->name, defaultArguments(t));
         if (!g || g->type() != t) throw std::runtime_error("built no object of the type");
         if (Kiv::Ptr<Kiv::Entity> const e = g->object<Kiv::Entity>()) {
            std::printf("  %-48s entity %s\n", t->name, e->name().empty() ? "(no name)" : ("'" + e->name().str() + "'").c_str());
         } else {
            std::printf("  %-48s %s '%s'\n", t->name, isObject(t) ? "object" : "value", g->strRep().c_str());
         }
         ++built;
      } catch (std::exception const& e) {
         std::printf("host: cannot build %s: %s\n", t->name, e.what());
         ++failures;
      }
   }
   std::printf("  built %u by name, %u cannot be built through reflection\n", built, refused);
   return failures;
}

// ---- agents -----------------------------------------------------------------------------------

Tolo::Platform::EventLoop& loop() { return Tolo::Platform::EventLoop::instance(); }

// One agent process: its standard input takes commands, its standard output gives answers, each
// a block of lines ended by ".".
class Agent {
public:
   Agent(std::string const& name, std::string const& program, Lines const& args) : name_(name) {
      int in[2], out[2];
      // Close-on-exec: no other agent holds this one's pipes, so either side's going reads as the
      // end of its pipe (dup2 makes the agent's standard input and output inheritable again).
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the pipes of " + name);
      std::fflush(stdout);
      pid_ = ::fork();
      if (pid_ < 0) throw std::runtime_error("cannot start " + name);
      if (pid_ == 0) {
         ::dup2(in[0], 0);
         ::dup2(out[1], 1);
         for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
         std::vector<char*> argv{const_cast<char*>(program.c_str())};
         for (std::string const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
         argv.push_back(nullptr);
         ::execv(program.c_str(), argv.data());
         std::fprintf(stderr, "cannot run %s\n", program.c_str());
         ::_exit(127);
      }
      ::close(in[0]);
      ::close(out[1]);
      toAgent_ = in[1];
      fromAgent_ = out[0];
      std::printf("host: started %s (process %d)\n", name_.c_str(), static_cast<int>(pid_));
      answer();   // the agent says it is ready
   }
   ~Agent() {
      if (toAgent_ >= 0) quit();
   }
   Agent(Agent const&) = delete;
   Agent& operator=(Agent const&) = delete;

   std::string const& name() const { return name_; }
   bool ok() const { return ok_; }
   // Whether the agent said a line holding `text` so far.
   bool said(std::string const& text) const {
      return std::any_of(said_.begin(), said_.end(), [&](std::string const& l) { return l.find(text) != std::string::npos; });
   }

   // Sends a command (and the lines that follow it) and answers the agent's view.
   Lines command(std::string const& line, Lines const& more = {}) {
      std::string text = line + "\n";
      for (std::string const& l : more) text += l + "\n";
      if (!Demo::send(toAgent_, text)) {
         std::printf("host: %s has gone\n", name_.c_str());
         ok_ = false;
         return {};
      }
      return answer();
   }
   // Hands the agent its expected view and answers the view it has once it matches (or the view
   // it has when it gave up waiting).
   Lines expect(Lines const& view) { return command("expect " + std::to_string(view.size()), view); }

   // Tells the agent to quit (an agent that has gone already needs no telling) and reaps it.
   void quit() {
      if (Demo::send(toAgent_, std::string("quit\n"))) answer();
      ::close(toAgent_);
      toAgent_ = -1;
      // Serve the loop while the agent leaves (its links to this process close through it).
      bool const clean = Demo::wait(pid_, name_, 30, [] { loop().runOnce(0.02); }) == 0;
      ::close(fromAgent_);
      if (!clean) ok_ = false;
      std::printf("host: %s ended%s\n", name_.c_str(), clean ? "" : " with a failure");
   }

private:
   // Reads one answer block while this process's loop turns (it serves the state database).
   Lines answer() {
      Lines view;
      auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
         std::size_t eol;
         while ((eol = buffer_.find('\n')) != std::string::npos) {
            std::string const line = buffer_.substr(0, eol);
            buffer_.erase(0, eol + 1);
            if (line == ".") return view;
            if (line.rfind("view ", 0) == 0) {
               view.push_back(line.substr(5));
            } else {
               said_.push_back(line.rfind("say ", 0) == 0 ? line.substr(4) : line);
               std::printf("  [%s] %s\n", name_.c_str(), said_.back().c_str());
               if (line.find("error:") != std::string::npos) ok_ = false;
            }
         }
         if (std::chrono::steady_clock::now() > end) {
            std::printf("host: %s did not answer\n", name_.c_str());
            ok_ = false;
            return view;
         }
         pollfd p{fromAgent_, POLLIN, 0};
         if (::poll(&p, 1, 0) == 1) {
            char buf[4096];
            ssize_t const n = ::read(fromAgent_, buf, sizeof buf);
            if (n <= 0) {
               std::printf("host: %s closed its output\n", name_.c_str());
               ok_ = false;
               return view;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
            continue;
         }
         loop().runOnce(0.01);
      }
   }

   std::string name_;
   pid_t pid_ = -1;
   int toAgent_ = -1;
   int fromAgent_ = -1;
   std::string buffer_;
   Lines said_;
   bool ok_ = true;
};

// Counts the differences found.
unsigned differences = 0;

// Compares a reader's view with what its writer holds; prints the lines that differ.
void compare(Agent const& reader, Lines const& seen, std::string const& writer, Lines const& written) {
   std::set<std::string> const a(seen.begin(), seen.end()), b(written.begin(), written.end());
   unsigned n = 0;
   for (std::string const& l : b) {
      if (!a.count(l)) {
         std::printf("host: %s lacks: %s\n", reader.name().c_str(), l.c_str());
         ++n;
      }
   }
   for (std::string const& l : a) {
      if (!b.count(l)) {
         std::printf("host: %s has more: %s\n", reader.name().c_str(), l.c_str());
         ++n;
      }
   }
   if (n == 0 && seen.size() == written.size()) {
      std::printf("host: %s agrees with %s (%zu lines)\n", reader.name().c_str(), writer.c_str(), seen.size());
   } else {
      std::printf("host: %s differs from %s in %u lines\n", reader.name().c_str(), writer.c_str(), n);
      differences += std::max(n, 1u);
   }
}

void failed(Agent const& a) {
   if (!a.ok()) {
      std::printf("host: %s failed\n", a.name().c_str());
      ++differences;
   }
}

// ---- the roads --------------------------------------------------------------------------------

// The lines of a view whose first word is one of `kinds`.
Lines only(Lines const& view, std::set<std::string> const& kinds) {
   Lines out;
   for (std::string const& l : view) {
      if (kinds.count(l.substr(0, l.find(' ')))) out.push_back(l);
   }
   return out;
}

// The LFIB tables' lines of a view: what a direct reader sees.
Lines tables(Lines const& view) { return only(view, {"route", "viaSet", "mplsVia", "ipLookupVia"}); }

// Checks that the IP-lookup entries of a view are the ones the host asked for.
void checkIpLookups(Agent const& a, Lines const& view, Lines const& wanted) {
   compare(a, only(view, {"ipLookup"}), "the IP lookups asked for", wanted);
}

void lfibRoad(std::string const& agent, std::string const& dir) {
   std::printf("\nLFIB road: a writer publishes routes through the LFIB writer, a direct reader and a shadow "
               "running the tracking and IP-lookup state machines follow\n");
   std::string const base = dir + "/lfib";
   std::filesystem::create_directories(base);
   Agent reader("lfib reader", agent, {"lfib-follower", base, "reader"});
   Agent shadow("lfib shadow", agent, {"lfib-follower", base, "shadow"});
   Agent writer("lfib writer", agent, {"lfib-writer", base});
   auto follow = [&](Lines const& written) {
      compare(reader, reader.expect(tables(written)), writer.name(), tables(written));
      compare(shadow, shadow.expect(written), writer.name(), written);
   };

   writer.command("publish 1000 20 2 3");
   writer.command("lookup 3000 red ipv4");
   Lines written = writer.command("lookup 3001 blue ipv6");
   checkIpLookups(writer, written, {"ipLookup 3000 red ipv4", "ipLookup 3001 blue ipv6"});
   follow(written);

   writer.command("publish 1020 5 3 1");
   writer.command("publish 1005 5 2 1");
   writer.command("withdraw 1000 5");
   writer.command("lookup 3000 green ipv4");
   writer.command("lookup 3002 blue ipv4");
   written = writer.command("unlookup 3001");
   checkIpLookups(writer, written, {"ipLookup 3000 green ipv4", "ipLookup 3002 blue ipv4"});
   follow(written);
   reader.command("report");
   shadow.command("report");

   for (Agent* a : {&writer, &shadow, &reader}) {
      a->quit();
      failed(*a);
   }
}

void ldpRoad(std::string const& agent, std::string const& dir) {
   std::printf("\nLDP road: an LDP process publishes its label bindings through the label binding producer, "
               "consumers in two other processes rebuild them\n");
   std::string const base = dir + "/ldp";
   std::filesystem::create_directories(base);
   Agent ldp("ldp", agent, {"ldp-producer", base});
   ldp.command("bind 10.1.0.0/16 100");
   ldp.command("bind 10.2.0.0/16 101");
   ldp.command("peer-bind 1 10.1.0.0/16 2001");
   ldp.command("peer-bind 2 10.2.0.0/16 3001");
   Lines held = ldp.command("filter 10.9.0.0/16");
   Agent first("ldp consumer 1", agent, {"ldp-consumer", base});
   compare(first, first.expect(held), ldp.name(), held);

   ldp.command("bind 10.1.0.0/16 102");
   ldp.command("bind 10.3.0.0/16 103");
   ldp.command("unbind 10.2.0.0/16 101");
   held = ldp.command("peer-unbind 2 10.2.0.0/16 3001");
   Agent second("ldp consumer 2", agent, {"ldp-consumer", base});
   for (Agent* c : {&first, &second}) compare(*c, c->expect(held), ldp.name(), held);

   ldp.command("unfilter 10.9.0.0/16");
   held = ldp.command("unbind 10.1.0.0/16 100");
   for (Agent* c : {&first, &second}) compare(*c, c->expect(held), ldp.name(), held);

   ldp.command("stop");
   for (Agent* c : {&first, &second}) compare(*c, c->expect({}), "the rows left after the producer stopped", {});

   for (Agent* a : {&ldp, &second, &first}) {
      a->quit();
      failed(*a);
   }
}

// The segment-routing road: the replica follows the publisher through building, changes and a
// resync (after which it holds no more than the full copy).
void srRoad(std::string const& agent, std::string const& dir) {
   std::printf("\nsegment-routing road: an agent publishes a segment-routing status tree through the attribute "
               "log, a second process holds its replica\n");
   std::string const socket = dir + "/sr.sock";
   Agent publisher("sr publisher", agent, {"sr-publisher", socket});
   Agent replica("sr replica", agent, {"sr-replica", socket});
   for (char const* step : {"build", "change", "resync"}) {
      Lines const held = publisher.command(step);
      compare(replica, replica.expect(held), publisher.name(), held);
   }
   replica.command("report");
   for (Agent* a : {&replica, &publisher}) {
      a->quit();
      failed(*a);
   }
}

// The merged VRF labels that the sources' views call for: a label configured by one source only.
Lines mergedFrom(std::vector<Lines> const& sources) {
   std::map<std::string, std::vector<std::string>> byLabel;
   for (Lines const& s : sources) {
      for (std::string const& l : s) byLabel[l.substr(0, l.find(' '))].push_back(l);
   }
   Lines out;
   for (auto const& [label, lines] : byLabel) {
      if (lines.size() == 1) out.push_back(lines.front());
   }
   std::sort(out.begin(), out.end());
   return out;
}

void configurationRoad(std::string const& agent, std::string const& dir) {
   std::printf("\nconfiguration road: two sources publish VRF labels, a merge agent merges them\n");
   std::filesystem::create_directories(dir + "/orrery");
   Orrery::Server server(dir + "/orrery", loop());
   std::string const socket = server.socketPath();
   Agent a("vrf source a", agent, {"vrf-source", socket, "a"});
   Agent b("vrf source b", agent, {"vrf-source", socket, "b"});
   a.command("set 30 red dynamic");
   Lines va = a.command("set 31 red dynamic");
   b.command("set 31 blue dynamic");
   Lines vb = b.command("set 32 blue dynamic");
   Agent merge("vrf merge", agent, {"vrf-merge", socket, "2"});

   auto show = [](Lines const& merged) {
      for (std::string const& l : merged) std::printf("  [vrf merge] merged: label %s\n", l.c_str());
   };
   char const* const single = "the labels of one source only";
   Lines expected = mergedFrom({va, vb});
   Lines merged = merge.expect(expected);
   show(merged);
   compare(merge, merged, single, expected);
   if (!merge.said("VRF label 31 cannot be programmed")) {
      std::printf("host: vrf merge did not log the conflict of label 31\n");
      ++differences;
   }

   vb = b.command("del 31");
   expected = mergedFrom({va, vb});
   merged = merge.expect(expected);
   show(merged);
   compare(merge, merged, single, expected);

   for (Agent* x : {&merge, &b, &a}) {
      x->quit();
      failed(*x);
   }
}

int host(int argc, char** argv) {
   char const* path = argc > 1 ? argv[1] : "libmpls.so";
   std::printf("types registered before loading: %zu\n", Kiv::typeNodes().size());

   void* lib = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
   if (!lib) {
      std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
      return 1;
   }
   std::printf("loaded %s\n", path);

   try {
      std::vector<Kiv::KivType const*> types = Kiv::typeNodes();
      std::printf("\nregistered types, in registration order (%zu):\n", types.size());
      for (Kiv::KivType const* t : types) {
         std::printf("  %-40s kind 0x%07x size/alignment 0x%08x attributes %u\n", t->name,
                     t->kind, t->sizeAndAlignment, t->attrCount);
      }

      std::printf("\nenumerations by number:\n");
      printEnumeration("Mpls::TtlMode");
      printEnumeration("Mpls::PayloadType");
      printEnumeration("Mpls::LabelSource");
      printEnumeration("Mpls::LFib::Source");

      std::printf("\nenumerations by name:\n");
      printByName("Mpls::TtlMode", "pipe");
      printByName("Mpls::LFib::Source", "lfibSourceSrTePolicy");
      printByName("Mpls::Protocol", "isis");
      try {
         printByName("Mpls::TtlMode", "pipes");
      } catch (Kiv::RangeException const& e) {
         std::printf("  refused: %s\n", e.what());
      }

      std::vector<Kiv::String> names = Kiv::typeSectionNames(path);
      std::printf("\n.kiv.type section of %s (%zu names, in file order):\n", path, names.size());
      for (Kiv::String const& n : names) std::printf("  %s\n", n.c_str());

      std::printf("\none value or entity of each type of the hardware, tunnel-interface and segment-routing "
                  "models, built by name:\n");
      differences += buildEachByName();
   } catch (std::exception const& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
      return 1;
   }

   std::string agent;
   if (argc > 2) {
      agent = argv[2];
   } else {
      agent = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mpls_agent").string();
   }
   DemoDir const work("mpls-host", "/tmp");
   if (!work) return 1;
   std::string const& dir = work.path();
   try {
      lfibRoad(agent, dir);
      ldpRoad(agent, dir);
      srRoad(agent, dir);
      configurationRoad(agent, dir);
   } catch (std::exception const& e) {
      std::printf("host: %s\n", e.what());
      ++differences;
   }
   if (differences == 0) {
      std::printf("\nhost: every reader's view equals its writer's\n");
   } else {
      std::printf("\nhost: %u differences\n", differences);
   }
   // The library stays loaded: a host never unloads it while it may hold the library's objects.
   return differences == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) { return Demo::run([&] { return host(argc, argv); }); }
