// The binary persistence format (Advanced Data TableGram): Recordset::Save with adPersistADTG
// and Recordset::Open of input that starts like a tablegram come here.
#pragma once

#include <iosfwd>
#include <string_view>

#include "kit/ado/Recordset.h"
#include "kit/sys/DecodeBudget.h"

namespace kit::ado {

// Writes the fields, RowsToSave() with their pending changes, and the chapters' children.
void SaveAdtg(const Recordset& rs, std::ostream& out);
// Replaces rs with the recordset in `data`; raises EOleException for bytes that are not one,
// EDecodeBudget for one that would cost more than the budget (see Recordset::OpenFromString).
void OpenAdtg(Recordset& rs, std::string_view data);
void OpenAdtg(Recordset& rs, std::string_view data, DecodeBudget& budget);
// True when `data` starts as a tablegram does (the first bytes suffice).
bool LooksLikeAdtg(std::string_view data);

}  // namespace kit::ado
