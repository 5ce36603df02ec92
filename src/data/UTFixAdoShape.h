// Rewrites data-shaping commands (SHAPE {parent} APPEND ({child} RELATE a TO b)) so that each
// child command only returns the rows related to its parent command: a filter
// WHERE EXISTS (... FROM (SELECT TOP 100 PERCENT ... FROM ...)TRICK WHERE ...) built from the
// parent goes into the child. Any other command comes back rebuilt from its tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/UTScannerSQL.h"

namespace qv {

class TFixAdoShape {
 public:
  TFixAdoShape();
  ~TFixAdoShape();
  TFixAdoShape(const TFixAdoShape&) = delete;
  TFixAdoShape& operator=(const TFixAdoShape&) = delete;

  // The rewritten command; the empty text when the command cannot be rewritten. Never throws.
  std::string FixShape(const std::string& text);

 private:
  struct TItemPila {
    int32_t Top = 0;
    std::string TextoFrom;
  };
  struct TItemReemplazo {
    int32_t Indice;
    std::string Texto;
    bool Insertar;
  };
  struct TTagNumeroReemplazo {
    int32_t Numero = 0;
    bool Cerrado = false;
    std::string ColumnasTrick;
    std::string ColumnasPadre;
    std::string Alias;
    std::string Relacion;
    bool SinWhere = true;
  };

  void Walk();
  int ParentSteps(int step);
  int ParentFrom();
  int ChildSteps(int step);
  bool EndsChildAt(const TTokenView& t);
  int RelateSteps(int step);
  void CaptureAlias();
  std::string BuildFilter(const TTagNumeroReemplazo& tag, const TItemPila& entry) const;
  bool AsInSource(const TTokenView& t) const;
  std::string BuildText() const;
  std::string ReplaceMarkers(std::string text) const;
  const std::string* MarkerValue(const std::string& text, size_t at, size_t& end) const;
  std::string ReplaceMarkersOnce(const std::string& text) const;
  void Charge(size_t size);

  std::string_view Text(const TTokenView& t) const { return FScanner->TextOf(t); }
  bool IsBlank(const TTokenView& t) const;
  bool IsSymbol(const TTokenView& t, char c) const;
  bool IsKeyword(const TTokenView& t, std::string_view word) const;
  bool EndsChildColumn(const TTokenView& t) const;
  const TTokenView* Token(int index) const;
  const TTokenView& Read();
  const TTokenView& ReadPastBlanks();
  void AppendToken(std::string& out, int index) const;
  void AppendFrom(const TTokenView& t, char string_quote);
  void RecordInsertion(int index, std::string text);
  void RecordDeletion(int index);
  TItemPila& Top();
  TTagNumeroReemplazo& LastTag();
  TTagNumeroReemplazo& InnermostOpenTag();
  void PopTop();

  std::unique_ptr<TScannerSQL> FScanner;
  std::span<const TTokenView> FTokens;  // the scanner's tokens
  std::vector<TItemPila> FPila;
  std::vector<TItemReemplazo> FReemplazos;
  std::vector<TTagNumeroReemplazo> FTags;
  int32_t FNivel = 0;
  int cursor_ = 0;
  size_t inserted_ = 0;  // bytes of filter text so far
};

}  // namespace qv
