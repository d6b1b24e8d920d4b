#include "cacheloader/mrvloader.h"

// Out of line, so that the library exports them with the interfaces' tables
// of operations for hosts that implement the interfaces themselves.

IMrv::IMrv() = default;

IMrv::IMrv(const IMrv&) {}

IMrv& IMrv::operator=(const IMrv&) { return *this; }

ISolvaneFXPrtGroup::ISolvaneFXPrtGroup() = default;

ISolvaneFXPrtGroup::ISolvaneFXPrtGroup(const ISolvaneFXPrtGroup&) {}

ISolvaneFXPrtGroup& ISolvaneFXPrtGroup::operator=(const ISolvaneFXPrtGroup&) { return *this; }
