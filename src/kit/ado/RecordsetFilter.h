// Criteria texts of Recordset::Filter, as ADO writes them:
//   FIELD op VALUE [AND|OR FIELD op VALUE ...]
// with op one of = <> < > <= >= LIKE, VALUE a quoted text ('it''s'), a number, a date between
// # signs (#2012-12-31#, #12/31/2012 18:30#) or Null (only with = and <>). LIKE takes * or % at
// the end of its text, or at both ends. A field name with blanks goes between brackets. AND and
// OR have no precedence of their own: the criteria are an OR of AND groups, and a parenthesis
// holding an OR may not be joined to anything by AND.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "kit/ado/Recordset.h"

namespace kit::ado {

// Raises EOleException adErrInvalidArgument (3001) with ADO's own text.
[[noreturn]] void RaiseInvalidArgument();

// Parses `text` against the fields it names; a malformed text, an unknown field or a value the
// field's type cannot compare with raises adErrInvalidArgument.
std::shared_ptr<const FilterCriteria> ParseFilter(std::string_view text,
                                                  const std::vector<FieldDef>& fields);
// Whether the row's current values pass.
bool Matches(const FilterCriteria& criteria, const Row& row);
// Appends to `view` the index of every row that is not deleted and passes.
void FilterRows(const FilterCriteria& criteria, const std::vector<Row>& rows,
                std::vector<int32_t>& view);

}  // namespace kit::ado
