// Unit LabelBindingTable: the hand-written change hint of Mpls::LabelBindingTable.
#include "labelmgr/LabelBindingTable.h"

namespace Mpls {

void LabelBindingTable::updateProducer(FwdEqvClass const& fec, Ulvix::MplsLabel const& label) {
   lastFwdEqvClassIs(fec);
   lastLabelIs(label);
   changeCntInc(1);
}

} // namespace Mpls
