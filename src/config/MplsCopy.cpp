// Unit MplsCopy (config): the copy handler's own operations; the rest is generated
// (config/MplsCopyGen.cpp).
#include "config/MplsCopy.h"

#include "Kiv/GenericIf.h"
#include "Kiv/TraceHandle.h"

namespace Mpls {

namespace {

Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle handle("MplsCopy");
   return handle;
}

// The entity as a route configuration input, or the framework's type error naming the type.
template <typename E, typename P>
Kiv::Ptr<E> asInput(P const& entity, char const* what) {
   // A null entity and one of another type both give a null cast, so the one test below refuses
   // both; only the type passed to the error differs, nullptr for a null entity.
   Kiv::Ptr<E> input(dynamic_cast<E*>(entity.ptr()));
   if (!input) {
      Kiv::GenericIfImpl::throwTypeException(&RouteConfigInput::_kivType,
                                             entity ? entity->fwkType() : nullptr, what);
   }
   return input;
}

} // namespace

void MplsConfigCopyHandler::initialize() {
   filteredAttributeIs()->attributeNameIs("route", true);
}

bool MplsConfigCopyHandler::handleEntity(Kiv::Ptr<Cli::Session::EntityCopy> const& ec,
                                         Kiv::Ptr<Kiv::Entity> const& dest,
                                         Kiv::Ptr<Kiv::Entity const> const& src, Kiv::String path) {
   Kiv::Ptr<RouteConfigInput> const destInput = asInput<RouteConfigInput>(dest, "dest");
   Kiv::Ptr<RouteConfigInput const> const srcInput = asInput<RouteConfigInput const>(src, "src");
   KIV_TRACE(traceHandle(), 8,
             "virtual bool Mpls::MplsConfigCopyHandler::handleEntity(const Ptr&, const Ptr&, "
             "const PtrConst&, Kiv::String): "
                << srcInput->fullName() << "-->" << destInput->fullName());
   if (!filteredAttribute()) initialize();

   bool changed = ec->doCopyEntityAttrs(destInput, srcInput, path, filteredAttribute());

   // Stale routes first, all of them before any route is created or copied.
   for (auto i = destInput->routeIteratorConst(); i; ++i) {
      Kiv::Ptr<Route> const route = i->value();
      // The dynamic mark protects a route from removal only: if the source holds the same key, the
      // second loop still copies over it.
      if (route->dynamic() || srcInput->routeContains(route->key())) continue;
      destInput->routeDel(route->key());
      changed = true;
   }

   for (auto i = srcInput->routeIteratorConst(); i; ++i) {
      Kiv::Ptr<Route const> const srcRoute = i->value();
      RouteKeyAndMetric const key = srcRoute->key();
      KIV_TRACE(traceHandle(), 8, "Copying route" << key);
      // Must be asked before routeIs(key), which creates a missing route and would make the answer
      // true for every key.
      bool const created = !destInput->routeContains(key);
      Kiv::Ptr<Route> const destRoute = destInput->routeIs(key);
      if (created) changed = true;
      // With path "cfg" and a key printed as K, the route's attributes are copied under
      // "cfg.route/K".
      Kiv::String const routePath(std::string(path.c_str()) + ".route/" + valueToStrep(key).c_str());
      // The null filter leaves no attribute of the route out. The copy runs whatever changed
      // already holds, and its result can only turn changed to true.
      if (ec->doCopyEntityAttrs(destRoute, srcRoute, routePath,
                                Kiv::Ptr<Cli::Session::AttributeFilter const>())) {
         changed = true;
      }
   }
   return changed;
}

} // namespace Mpls
