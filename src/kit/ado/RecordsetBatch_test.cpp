// Batch changes and filters of a recordset made without a connection.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "kit/ado/Recordset.h"
#include "kit/ado/Stream.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {
namespace {

// ID, NAME: rows 1 a, 2 b, 3 c, all unchanged.
Recordset Letters() {
  // The closing UpdateBatch turns the three additions into unchanged rows whose original values
  // are set, so a test starts with nothing pending. It also leaves all three as the affected
  // group, which is why the "nothing" case expects "1 2 3" there.
  Recordset rs;
  rs.Fields().Append("ID", adInteger);
  rs.Fields().Append("NAME", adVarWChar, 20, adFldIsNullable);
  rs.Open();
  for (int i = 1; i <= 3; ++i) {
    rs.AddNew();
    rs.Fields(0).SetValue(Variant(i));
    rs.Fields(1).SetValue(Variant(std::string(1, static_cast<char>('a' + i - 1))));
    rs.Update();
  }
  rs.UpdateBatch();
  return rs;
}

// Clears the filter before searching, since a hidden row could not be found, so a caller that
// needs a filter must set it afterwards. A deleted row can't be reached this way, because
// adFilterNone doesn't show it.
void Go(Recordset& rs, int id) {
  rs.SetFilter(Variant(adFilterNone));
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
    if (rs.Fields(0).AsInteger() == id) return;
  // FAIL returns only from this function. The calling helper goes on with the cursor at Eof.
  FAIL() << "no row " << id;
}

std::string Text(const Variant& v) {
  return v.IsNull() ? "null" : VarToStr(v);
}

// Every row as "ID status original/underlying current": status N(ew), M(odified), D(eleted) or
// U(nmodified); a deleted row's current value is not readable and shows as "-".
std::string Snapshot(Recordset& rs) {
  // Two passes are needed because adFilterNone leaves deleted rows out and adFilterPendingRecords
  // leaves unchanged ones out. A new or modified row turns up in both and the second pass rewrites
  // the same entry. The map also sorts by ID: after deleting row 3, the first pass yields 1 and 2
  // and the second adds 3.
  std::map<int, std::string> rows;
  for (int32_t filter : {adFilterNone, adFilterPendingRecords}) {
    rs.SetFilter(Variant(filter));
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      const RecordStatusEnum s = rs.Status();
      const bool deleted = s & adRecDeleted;
      // Reading the current value of a deleted row throws, so its ID comes from the underlying
      // value.
      const int id = (deleted ? rs.Fields(0).UnderlyingValue() : rs.Fields(0).Value()).ToInt32();
      Field name = rs.Fields(1);
      EXPECT_EQ(Text(name.OriginalValue()), Text(name.UnderlyingValue()));
      // The status is a bit mask, so each flag is tested on its own, and the first match decides
      // the letter.
      const char* status = s & adRecNew ? "N" : deleted ? "D" : s & adRecModified ? "M" : "U";
      rows[id] = std::to_string(id) + " " + status + " " + Text(name.OriginalValue()) + " " +
                 (deleted ? "-" : Text(name.Value()));
    }
  }
  std::string out;
  for (const auto& [id, text] : rows) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// Lists the IDs in the recordset's own order, not sorted as in Snapshot. The filter stays in force
// afterwards and the cursor ends at Eof. A filter that shows no row gives an empty string.
std::string Shown(Recordset& rs, const Variant& filter) {
  rs.SetFilter(filter);
  std::string out;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    const bool deleted = rs.Status() & adRecDeleted;
    const Variant id = deleted ? rs.Fields(0).UnderlyingValue() : rs.Fields(0).Value();
    out += (out.empty() ? "" : " ") + VarToStr(id);
  }
  return out;
}

void SetName(Recordset& rs, int id, const char* name) {
  Go(rs, id);
  rs.Fields(1).SetValue(Variant(name));
  rs.Update();
}

// The cursor stays on the added row, and "delete a new row drops it" relies on that by calling
// Delete with no move in between.
void Add(Recordset& rs, int id, const char* name) {
  rs.AddNew();
  rs.Fields(0).SetValue(Variant(id));
  rs.Fields(1).SetValue(Variant(name));
  rs.Update();
}

// The cursor stays on the deleted row, so a following call with adAffectCurrent acts on that row.
void Remove(Recordset& rs, int id) {
  Go(rs, id);
  rs.Delete(adAffectCurrent);
}

// One scenario: act runs on a fresh Letters() recordset, then the four strings are compared with
// what the recordset shows.
struct BatchCase {
  const char* name;
  std::function<void(Recordset&)> act;
  const char* rows;     // Snapshot
  const char* none;     // rows adFilterNone shows
  const char* pending;  // adFilterPendingRecords
  // adFilterAffectedRecords: the rows of the last Delete, UpdateBatch or CancelBatch (the one
  // that made the rows, when there was no other).
  const char* affected;
};

TEST(RecordsetBatchTest, ChangesStatusesOriginalsAndFilters) {
  const BatchCase cases[] = {
      {"nothing", [](Recordset&) {}, "1 U a a, 2 U b b, 3 U c c", "1 2 3", "", "1 2 3"},
      {"add", [](Recordset& rs) { Add(rs, 4, "d"); }, "1 U a a, 2 U b b, 3 U c c, 4 N null d",
       "1 2 3 4", "4", "1 2 3"},
      {"modify", [](Recordset& rs) { SetName(rs, 2, "B"); }, "1 U a a, 2 M b B, 3 U c c", "1 2 3",
       "2", "1 2 3"},
      {"modify twice keeps the first original",
       [](Recordset& rs) {
         SetName(rs, 2, "B");
         // Only a batch update moves the original value, so it is still "b" after the second
         // Update, not "B".
         SetName(rs, 2, "BB");
       },
       "1 U a a, 2 M b BB, 3 U c c", "1 2 3", "2", "1 2 3"},
      {"delete", [](Recordset& rs) { Remove(rs, 3); }, "1 U a a, 2 U b b, 3 D c -", "1 2", "3",
       "3"},
      {"delete a modified row keeps its original",
       [](Recordset& rs) {
         SetName(rs, 3, "C");
         Remove(rs, 3);
       },
       "1 U a a, 2 U b b, 3 D c -", "1 2", "3", "3"},
      {"delete a new row drops it",
       [](Recordset& rs) {
         Add(rs, 4, "d");
         rs.Delete(adAffectCurrent);
       },
       "1 U a a, 2 U b b, 3 U c c", "1 2 3", "", ""},
      {"cancel one",
       [](Recordset& rs) {
         SetName(rs, 2, "B");
         Remove(rs, 3);
         // Remove left the cursor on row 3. Going back to row 2 limits the cancel to that row, so
         // the deletion of 3 stays pending and the affected group changes from 3 to 2.
         Go(rs, 2);
         rs.CancelBatch(adAffectCurrent);
       },
       "1 U a a, 2 U b b, 3 D c -", "1 2", "3", "2"},
      {"cancel one deleted row the cursor still stands on",
       [](Recordset& rs) {
         Remove(rs, 2);
         rs.CancelBatch(adAffectCurrent);
         EXPECT_EQ(rs.Fields(1).AsString(), "b");
       },
       "1 U a a, 2 U b b, 3 U c c", "1 2 3", "", "2"},
      {"cancel all",
       [](Recordset& rs) {
         // Cancelling drops the added row altogether, so 4 is missing from the affected group
         // although the call covered it.
         Add(rs, 4, "d");
         SetName(rs, 2, "B");
         Remove(rs, 3);
         rs.CancelBatch(adAffectAll);
       },
       "1 U a a, 2 U b b, 3 U c c", "1 2 3", "", "2 3"},
      {"update batch of the current row",
       [](Recordset& rs) {
         SetName(rs, 1, "A");
         // This edit comes last so that row 2 is current for the batch update. Row 1 keeps its
         // pending change.
         SetName(rs, 2, "B");
         rs.UpdateBatch(adAffectCurrent);
       },
       "1 M a A, 2 U B B, 3 U c c", "1 2 3", "1", "2"},
      {"update batch of a deleted current row drops it",
       [](Recordset& rs) {
         Remove(rs, 2);
         rs.UpdateBatch(adAffectCurrent);
       },
       "1 U a a, 3 U c c", "1 3", "", ""},
      {"update batch of all",
       [](Recordset& rs) {
         Add(rs, 4, "d");
         SetName(rs, 2, "B");
         Remove(rs, 3);
         rs.UpdateBatch(adAffectAll);
       },
       "1 U a a, 2 U B B, 4 U d d", "1 2 4", "", "2 4"},
      {"update batch of the filtered group",
       [](Recordset& rs) {
         SetName(rs, 1, "A");
         SetName(rs, 3, "C");
         // The filter must follow the edits, because SetName clears it through Go. The group is
         // then rows 2 and 3: row 1 stays modified, and row 2, having no change, isn't counted as
         // affected.
         rs.SetFilter(Variant("ID >= 2"));
         rs.UpdateBatch(adAffectGroup);
       },
       "1 M a A, 2 U b b, 3 U C C", "1 2 3", "1", "3"},
      {"cancel an edit",
       [](Recordset& rs) {
         Go(rs, 1);
         rs.Fields(1).SetValue(Variant("x"));
         // The edit was never passed to Update, so it is dropped without touching the affected
         // group, which is still the one from Letters().
         rs.CancelUpdate();
         EXPECT_EQ(rs.EditMode(), adEditNone);
       },
       "1 U a a, 2 U b b, 3 U c c", "1 2 3", "", "1 2 3"},
      {"cancel an addition",
       [](Recordset& rs) {
         Go(rs, 2);
         rs.AddNew();
         EXPECT_EQ(rs.EditMode(), adEditAdd);
         // Giving up the addition puts the cursor back on the row that was current before AddNew,
         // here row 2.
         rs.CancelUpdate();
         EXPECT_EQ(rs.Fields(0).AsInteger(), 2);
       },
       "1 U a a, 2 U b b, 3 U c c", "1 2 3", "", "1 2 3"},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recordset rs = Letters();
    c.act(rs);
    // Each check sets the filter it needs, so none depends on the one left by the check before.
    EXPECT_EQ(Shown(rs, Variant(adFilterAffectedRecords)), c.affected);
    EXPECT_EQ(Snapshot(rs), c.rows);
    EXPECT_EQ(Shown(rs, Variant(adFilterNone)), c.none);
    EXPECT_EQ(Shown(rs, Variant(adFilterPendingRecords)), c.pending);
  }
}

// How the framework empties a recordset: delete the current row, commit it, move on.
TEST(RecordsetBatchTest, DeletedRowStaysCurrentUntilTheCursorMoves) {
  Recordset rs = Letters();
  rs.MoveFirst();
  int passes = 0;
  while (!rs.Eof()) {
    // Stops the test on the tenth pass if the cursor fails to advance, rather than looping
    // forever.
    ASSERT_LT(++passes, 10);
    rs.Delete(adAffectCurrent);
    EXPECT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Status(), adRecDeleted);
    EXPECT_THROW(rs.Fields(0).Value(), EOleException);
    // Committing takes the row out, yet MoveNext must still land on its direct successor. Three
    // passes for three rows show that none is skipped.
    rs.UpdateBatch(adAffectCurrent);
    rs.MoveNext();
  }
  EXPECT_EQ(passes, 3);
  // A deleted row a filter shows is read, not written.
  Recordset other = Letters();
  Remove(other, 2);
  // Setting the filter moves the cursor to the first row shown, here the deleted row 2.
  other.SetFilter(Variant(adFilterPendingRecords));
  EXPECT_EQ(other.Fields(1).OriginalValue().ToString(), "b");
  EXPECT_THROW(other.Fields(1).SetValue(Variant("x")), EOleException);
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_TRUE(rs.Rows().empty());
}

// Rows that leave the view before the cursor's row, by a deletion the filter then hides or by
// a commit that drops them, leave the cursor on its row.
TEST(RecordsetBatchTest, RowsLeavingBeforeTheCursorKeepItOnItsRow) {
  Recordset rs = Letters();
  rs.SetFilter(Variant("ID >= 1"));
  rs.MoveLast();
  rs.Delete(adAffectAll);
  EXPECT_EQ(rs.AbsolutePosition(), 1);
  EXPECT_EQ(rs.Fields(0).UnderlyingValue().ToInt32(), 3);

  Recordset other = Letters();
  Remove(other, 1);
  SetName(other, 3, "z");
  other.SetFilter(Variant(adFilterPendingRecords));
  other.MoveLast();
  other.UpdateBatch(adAffectAll);
  EXPECT_EQ(other.AbsolutePosition(), 1);
  EXPECT_EQ(other.Fields(0).Value().ToInt32(), 3);
}

// A pending insert deleted again is current, as any deleted row, until the cursor moves; it
// is nothing the data source must hear of, so no filter shows it and Save leaves it out.
TEST(RecordsetBatchTest, DeletedInsertStaysCurrentUntilTheCursorMoves) {
  struct Case {
    const char* name;
    std::function<void(Recordset&)> then;  // while on the deleted insert
    const char* rows;                      // Snapshot afterwards
  };
  const auto saved = [](PersistFormatEnum format) {
    return [format](Recordset& rs) {
      std::ostringstream out;
      rs.Save(out, format);
      Recordset back;
      back.OpenFromString(out.str());
      // The rows the pending filter shows, without the deleted insert.
      EXPECT_EQ(Snapshot(back), "2 M b B, 3 D c -");
      EXPECT_EQ(rs.Status(), adRecNew | adRecDeleted);  // saving moves nothing
    };
  };
  const Case cases[] = {
      {"move next", [](Recordset& rs) { rs.MoveNext(); }, "1 U a a, 2 M b B, 3 D c -"},
      {"move first", [](Recordset& rs) { rs.MoveFirst(); }, "1 U a a, 2 M b B, 3 D c -"},
      {"update batch of it",
       [](Recordset& rs) {
         rs.UpdateBatch(adAffectCurrent);
         EXPECT_THROW(rs.Status(), EOleException);
         EXPECT_EQ(Shown(rs, Variant(adFilterAffectedRecords)), "");
       },
       "1 U a a, 2 M b B, 3 D c -"},
      // As a deleted row comes back: restored, read and deleted again by the framework.
      {"cancel batch of it brings the insert back",
       [](Recordset& rs) {
         rs.CancelBatch(adAffectCurrent);
         EXPECT_EQ(rs.Status(), adRecNew);
         EXPECT_EQ(rs.Fields(1).AsString(), "d");
         EXPECT_EQ(rs.RecordCount(), 3);
         rs.Delete(adAffectCurrent);
         EXPECT_EQ(rs.Status(), adRecNew | adRecDeleted);
         rs.CancelBatch(adAffectCurrent);
       },
       "1 U a a, 2 M b B, 3 D c -, 4 N null d"},
      {"cancel batch of all undoes the insert too", [](Recordset& rs) { rs.CancelBatch(); },
       "1 U a a, 2 U b b, 3 U c c"},
      {"update batch of all", [](Recordset& rs) { rs.UpdateBatch(); }, "1 U a a, 2 U B B"},
      {"a filter", [](Recordset& rs) { rs.SetFilter(Variant(adFilterPendingRecords)); },
       "1 U a a, 2 M b B, 3 D c -"},
      {"a new row",
       [](Recordset& rs) {
         Add(rs, 5, "e");
         rs.MoveFirst();
       },
       "1 U a a, 2 M b B, 3 D c -, 5 N null e"},
      {"saved as XML", saved(adPersistXML), "1 U a a, 2 M b B, 3 D c -"},
      {"saved as tablegram", saved(adPersistADTG), "1 U a a, 2 M b B, 3 D c -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recordset rs = Letters();
    SetName(rs, 2, "B");
    Remove(rs, 3);
    Add(rs, 4, "d");
    Go(rs, 4);
    const Variant mark = rs.Bookmark();
    rs.SetFilter(Variant(adFilterPendingRecords));
    rs.MoveLast();
    rs.Delete(adAffectCurrent);
    EXPECT_FALSE(rs.Bof() || rs.Eof());
    EXPECT_EQ(rs.Status(), adRecNew | adRecDeleted);
    EXPECT_TRUE(rs.Bookmark() == mark);
    EXPECT_THROW(rs.Fields(0).Value(), EOleException);
    EXPECT_TRUE(rs.Fields(1).UnderlyingValue().IsNull());  // the data source never had it
    EXPECT_EQ(rs.RecordCount(), 2);
    EXPECT_EQ(rs.AbsolutePosition(), 3);  // where the next row would be
    ASSERT_EQ(rs.Rows().size(), 4u);
    c.then(rs);
    EXPECT_EQ(Snapshot(rs), c.rows);
    // Once the cursor has moved, the row is gone for good.
    for (const Row& row : rs.Rows()) EXPECT_NE(row.Status, adRecNew | adRecDeleted);
    // Its bookmark leads nowhere, unless the insert came back.
    if (std::string(c.rows).find("4 N") == std::string::npos)
      EXPECT_THROW(rs.SetBookmark(mark), EOleException);
    else
      EXPECT_NO_THROW(rs.SetBookmark(mark));
  }
  // Saved without a filter, it is left out all the same.
  for (PersistFormatEnum format : {adPersistXML, adPersistADTG}) {
    Recordset rs = Letters();
    Add(rs, 4, "d");
    rs.Delete(adAffectCurrent);
    std::ostringstream out;
    rs.Save(out, format);
    Recordset back;
    back.OpenFromString(out.str());
    EXPECT_EQ(Snapshot(back), "1 U a a, 2 U b b, 3 U c c");
    EXPECT_EQ(rs.Rows().size(), 4u);
  }
  // Deleted as a group, a pending insert that is not current is gone at once.
  Recordset rs = Letters();
  Add(rs, 4, "d");
  Go(rs, 1);
  rs.SetFilter(Variant("ID >= 2"));
  rs.Delete(adAffectGroup);
  EXPECT_EQ(rs.Rows().size(), 3u);
  EXPECT_EQ(Snapshot(rs), "1 U a a, 2 D b -, 3 D c -");
}

// How the framework empties a recordset whose pending changes include an insert: the pending
// rows first, then the rest, each deleted and committed before the cursor moves on.
TEST(RecordsetBatchTest, DeletingAndCommittingEachPendingRowEmptiesTheRecordset) {
  Recordset rs = Letters();
  SetName(rs, 1, "A");
  Remove(rs, 2);
  Add(rs, 4, "d");
  Add(rs, 5, "e");
  int passes = 0;
  for (int32_t filter : {adFilterPendingRecords, adFilterNone}) {
    rs.SetFilter(Variant(filter));
    if (rs.RecordCount() <= 0) continue;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      ASSERT_LT(++passes, 10);
      if (!(rs.Status() & adRecDeleted)) rs.Delete(adAffectCurrent);
      rs.UpdateBatch(adAffectCurrent);
    }
  }
  EXPECT_EQ(passes, 5);
  EXPECT_TRUE(rs.Rows().empty());
  rs.SetFilter(Variant(adFilterNone));
  EXPECT_EQ(rs.RecordCount(), 0);
}

TEST(RecordsetBatchTest, BookmarksOutliveChangesAndFilters) {
  Recordset rs = Letters();
  Go(rs, 3);
  const Variant third = rs.Bookmark();
  Remove(rs, 1);
  rs.UpdateBatch();
  Add(rs, 4, "d");
  rs.SetFilter(Variant("NAME <> 'b'"));
  // With row 1 gone and row 2 hidden, the filter shows rows 3 and 4. The bookmark still finds row
  // 3, now at position 1 of 2, so it identifies the row and not its place.
  rs.SetBookmark(third);
  EXPECT_EQ(rs.Fields(0).AsInteger(), 3);
  EXPECT_EQ(rs.AbsolutePosition(), 1);
  EXPECT_EQ(rs.RecordCount(), 2);
  Go(rs, 2);
  const Variant second = rs.Bookmark();
  rs.SetFilter(Variant("ID = 3"));
  EXPECT_THROW(rs.SetBookmark(second), EOleException);  // a row the filter hides
  // An array of bookmarks is a filter too.
  rs.SetFilter(Variant::ArrayOf({second, third}));
  EXPECT_EQ(Shown(rs, rs.Filter()), "2 3");
}

TEST(RecordsetBatchTest, CursorFollowsTheFilter) {
  Recordset rs = Letters();
  // A new filter puts the cursor on its first row, and positions count from 1 among the rows
  // shown: row 2 is at position 1.
  rs.SetFilter(Variant("ID > 1"));
  EXPECT_EQ(rs.RecordCount(), 2);
  EXPECT_EQ(rs.AbsolutePosition(), 1);
  EXPECT_EQ(rs.Fields(0).AsInteger(), 2);
  rs.MoveLast();
  EXPECT_EQ(rs.AbsolutePosition(), 2);
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
  // When no row matches, Bof and Eof are both true, and the filter text is kept all the same.
  rs.SetFilter(Variant("ID > 5"));
  EXPECT_TRUE(rs.Bof());
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_EQ(rs.Filter().ToString(), "ID > 5");
  // A malformed text keeps the filter there was.
  EXPECT_THROW(rs.SetFilter(Variant("ID >")), EOleException);
  EXPECT_EQ(rs.Filter().ToString(), "ID > 5");
  EXPECT_THROW(rs.SetFilter(Variant(4)), EOleException);  // no such filter group
  rs.SetFilter(Variant(""));
  EXPECT_EQ(rs.RecordCount(), 3);
  EXPECT_EQ(rs.Filter().ToInt32(), adFilterNone);
}

TEST(RecordsetBatchTest, FabricatedFieldsAndChapters) {
  FieldDef child;
  child.Name = "LINE";
  child.Type = adInteger;
  FieldDef chapter;
  chapter.Name = "LINES";
  chapter.Type = adChapter;
  chapter.ChildFields = {child};
  Recordset rs;
  rs.Fields().Append("ID", adInteger, 0, adFldKeyColumn);
  rs.Fields().Append("NOTE", adVarWChar, 30, adFldIsNullable);
  rs.Fields().Append(chapter);
  EXPECT_THROW(rs.Fields().Append("ID", adInteger), EOleException);  // a name twice
  rs.Open();
  EXPECT_THROW(rs.Fields().Append("MORE", adInteger), EOleException);
  // Append adds flags that follow from the type: a fixed-size integer gains adFldFixed and a size
  // of 4 although 0 was passed, while the nullable text column gains adFldMayBeNull instead.
  EXPECT_EQ(rs.Fields(0).Attributes(), adFldKeyColumn | adFldUpdatable | adFldFixed);
  EXPECT_EQ(rs.Fields(0).DefinedSize(), 4);
  EXPECT_EQ(rs.Fields(1).Attributes(), adFldIsNullable | adFldMayBeNull | adFldUpdatable);
  EXPECT_TRUE(rs.Fields(2).Attributes() & adFldIsChapter);
  EXPECT_TRUE(rs.Bof() && rs.Eof());
  // Each row has a child recordset of its own.
  for (int id : {1, 2}) {
    rs.AddNew();
    rs.Fields(0).SetValue(Variant(id));
    // The child recordset is available while the parent row is still being added, before its
    // Update.
    RecordsetPtr lines = AsRecordset(rs.Fields(2).Value());
    ASSERT_TRUE(lines);
    // Row 1 gets one line (10) and row 2 gets two (20 and 21), so the counts below would reveal a
    // child recordset shared between parents.
    for (int i = 0; i < id; ++i) {
      lines->AddNew();
      lines->Fields(0).SetValue(Variant(id * 10 + i));
      lines->Update();
    }
    rs.Update();
  }
  rs.MoveFirst();
  EXPECT_EQ(AsRecordset(rs.Fields(2).Value())->RecordCount(), 1);
  rs.MoveNext();
  EXPECT_EQ(AsRecordset(rs.Fields(2).Value())->RecordCount(), 2);
  EXPECT_TRUE(rs.Fields(1).IsNull());
}

TEST(RecordsetBatchTest, StreamCarriesARecordset) {
  std::shared_ptr<IDispatch> object = CreateOleObject("Adodb.stream");
  // A typed view of the same object: opening or closing it by name through OleInvoke shows in
  // stream->Size().
  StreamPtr stream = AsStream(Variant::FromDispatch(object));
  ASSERT_TRUE(stream);
  EXPECT_THROW(stream->Size(), EOleException);  // closed
  OleInvoke(object, "Open");
  EXPECT_THROW(OleInvoke(object, "Open"), EOleException);  // already open
  Recordset rs = Letters();
  // Leaves one pending change, to show that saving carries statuses and original values as well as
  // current ones.
  SetName(rs, 2, "B");
  rs.Save(Variant::FromDispatch(object), adPersistXML);
  EXPECT_GT(stream->Size(), 0);
  Recordset back;
  back.Open(Variant::FromDispatch(object));
  EXPECT_EQ(Snapshot(back), "1 U a a, 2 M b B, 3 U c c");
  EXPECT_THROW(back.Open(Variant::FromDispatch(object)), EOleException);  // already open
  OleInvoke(object, "Close");
  // Closing discards the content, so the second save starts on an empty stream.
  OleInvoke(object, "Open");
  EXPECT_EQ(stream->Size(), 0);
  // With a filter, only the rows it shows are saved.
  rs.SetFilter(Variant("ID <> 1"));
  rs.Save(Variant::FromDispatch(object), adPersistXML);
  Recordset part;
  part.Open(Variant::FromDispatch(object));
  // Row 1 is missing even with no filter, so it was left out of the saved data and not merely
  // hidden.
  EXPECT_EQ(Shown(part, Variant(adFilterNone)), "2 3");
}

}  // namespace
}  // namespace kit::ado
