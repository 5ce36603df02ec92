/*
 * Works out what a correction changes by running one configured query before and after it and
 * comparing the rows by key. LeerConfiguracionCaptura supplies the query and its columns;
 * TCapturaCambios keeps the first read from Antes and compares it in Despues, so Antes must come
 * first, on the same connection and transaction. SimularCorreccion wraps both around the command
 * and rolls back. Amounts are added as whole ten-thousandths, not as floating point, so totals
 * don't drift.
 */
#include "app/uCapturaCambios.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "kit/ado/Command.h"
#include "kit/ado/Connection.h"
#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

// Splits at commas, trims each piece and drops the empty ones: "A, ,B" gives A and B, and an empty
// text gives an empty list.
std::vector<std::string> Lista(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = kit::Trim(text.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    // When no comma is left, end is text.size(), so start becomes size() + 1 and the loop ends.
    start = end + 1;
  }
  return items;
}

// Case is ignored, so the settings needn't spell a column as the query does. With repeated names
// the first wins; -1 means there is none.
int IndiceDe(const std::vector<std::string>& columnas, const std::string& nombre) {
  for (size_t i = 0; i < columnas.size(); ++i)
    if (kit::SameText(columnas[i], nombre)) return static_cast<int>(i);
  return -1;
}

// A key in the order rows are shown: a leading number compares as a number, so employee 9
// comes before employee 10; parsed once, as sorting compares each key many times.
struct ClaveOrden {
  // The three lists run in parallel, one entry per key column.
  std::vector<std::string> textos;
  std::vector<double> numeros;
  std::vector<bool> es_numero;

  explicit ClaveOrden(std::vector<std::string> t) : textos(std::move(t)) {
    for (const std::string& text : textos) {
      char* end = nullptr;
      numeros.push_back(std::strtod(text.c_str(), &end));
      // strtod moves `end` only if it read a number, so "12B" counts as 12 and "B12" or an empty
      // text as no number.
      es_numero.push_back(end != text.c_str());
    }
  }
};

bool AntesQue(const ClaveOrden& a, const ClaveOrden& b) {
  const size_t n = std::min(a.textos.size(), b.textos.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.es_numero[i] && b.es_numero[i] && a.numeros[i] != b.numeros[i])
      return a.numeros[i] < b.numeros[i];
    // At the same position numbers come before texts. Equal numbers written differently, such as
    // "07" and "7", fall through to the text comparison, so the order is still decided.
    if (a.es_numero[i] != b.es_numero[i]) return a.es_numero[i];
    if (a.textos[i] != b.textos[i]) return a.textos[i] < b.textos[i];
  }
  return a.textos.size() < b.textos.size();
}

// Ten-thousandths, as the currency type keeps amounts.
bool DiezMilesimos(const std::string& text, int64_t& value) {
  // Reads sign, digits and one separator, point or comma, without going through a double: "-0,25"
  // gives -2500. Returns false, with `value` untouched, for an empty text, any other character, a
  // second separator, no digit at all, or an amount out of range.
  std::string t = kit::Trim(text);
  if (t.empty()) return false;
  size_t i = 0;
  const bool negativo = t[0] == '-';
  if (t[0] == '-' || t[0] == '+') ++i;
  int64_t entero = 0, fraccion = 0;
  int decimales = 0;
  bool digitos = false, separador = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digitos = true;
      if (!separador) {
        // Tested before multiplying, so that entero * 10 + digit stays within INT64_MAX / 10000
        // and the scaling further down can't overflow.
        if (entero > (INT64_MAX / 10000 - (c - '0')) / 10) return false;
        entero = entero * 10 + (c - '0');
      } else if (decimales < 4) {
        // Decimals after the fourth are read but dropped, not rounded: "1.23456" gives 12345.
        fraccion = fraccion * 10 + (c - '0');
        ++decimales;
      }
    } else if ((c == '.' || c == ',') && !separador) {
      separador = true;
    } else {
      return false;
    }
  }
  if (!digitos) return false;
  while (decimales++ < 4) fraccion *= 10;
  // The integer part may fit while the fraction tips it over: 922337203685477.5807 is the largest
  // amount taken, and .5808 is refused here.
  if (entero > (INT64_MAX - fraccion) / 10000) return false;
  value = entero * 10000 + fraccion;
  if (negativo) value = -value;
  return true;
}

// A sum of many amounts may pass the range of one.
std::string TextoImporte(__int128 value) {
  const bool negativo = value < 0;
  // Negated as unsigned, since the lowest __int128 has no positive counterpart.
  unsigned __int128 v = negativo ? -static_cast<unsigned __int128>(value) : value;
  // The remainder loses its leading zeros as a number and gets them back in the next line: 50
  // becomes "0050", then trailing zeros go down to two decimals, so -50 is written "-0.005" and
  // 12500 "1.25".
  std::string fraccion = std::to_string(static_cast<unsigned>(v % 10000));
  fraccion = std::string(4 - fraccion.size(), '0') + fraccion;
  while (fraccion.size() > 2 && fraccion.back() == '0') fraccion.pop_back();
  std::string entero;
  v /= 10000;
  // A do loop, so that a zero integer part still writes one digit.
  do {
    entero.insert(entero.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  return (negativo ? "-" : "") + entero + "." + fraccion;
}

}  // namespace

TConfiguracionCaptura LeerConfiguracionCaptura(int NroEmpresa) {
  const kit::os::Registry& registry = kit::os::CurrentRegistry();
  const std::string key = std::string(kCorreccionKey) + "\\Company." + std::to_string(NroEmpresa);
  auto read = [&](const char* name) {
    // A missing value reads as an empty text, the same as a blank one.
    return kit::Trim(registry.ReadString("HKEY_LOCAL_MACHINE", key, name).value_or(""));
  };
  TConfiguracionCaptura config;
  config.Consulta = read("CaptureQuery");
  // Without a query the other settings aren't read, and Configurada() tells the caller so.
  if (config.Consulta.empty()) return config;
  config.Claves = Lista(read("CaptureKey"));
  if (config.Claves.empty())
    throw kit::Exception("Falta CaptureKey (las columnas clave de CaptureQuery) en " + key + ".");
  // Only a given name replaces the default column, IMPORTE.
  if (std::string amount = read("CaptureAmount"); !amount.empty()) config.Importe = amount;
  config.Concepto = read("CaptureConcept");
  if (config.Concepto.empty()) config.Concepto = config.Claves.back();
  config.Tablas = Lista(read("CaptureTable"));
  return config;
}

int TCambios::Cantidad(TTipoCambio tipo) const {
  int n = 0;
  for (const TFilaCambio& fila : Filas) n += fila.Tipo == tipo;
  return n;
}

std::vector<TTotalConcepto> TCambios::Totales() const {
  std::vector<TTotalConcepto> totales;
  // Totals need both columns. If the query lacks either, the result is empty rather than an error.
  if (ColumnaConcepto < 0 || ColumnaImporte < 0) return totales;
  std::unordered_map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>
      por_concepto;
  for (const TFilaCambio& fila : Filas) {
    // A row is filed under the concept of its later side, or of its earlier one when it was
    // deleted. Both amounts of a modified row go to that one concept, and a side that is absent
    // adds nothing.
    const auto& una = fila.Despues.empty() ? fila.Antes : fila.Despues;
    auto& sumas = por_concepto[una[ColumnaConcepto]];
    if (!fila.Antes.empty()) sumas.first.push_back(fila.Antes[ColumnaImporte]);
    if (!fila.Despues.empty()) sumas.second.push_back(fila.Despues[ColumnaImporte]);
  }
  // Points at the map's own keys, which stay put because the map isn't changed after this.
  std::vector<std::pair<ClaveOrden, const std::string*>> conceptos;
  for (const auto& [concepto, sumas] : por_concepto)
    conceptos.emplace_back(ClaveOrden({concepto}), &concepto);
  std::sort(conceptos.begin(), conceptos.end(),
            [](const auto& a, const auto& b) { return AntesQue(a.first, b.first); });
  for (const auto& [orden, concepto] : conceptos) {
    const auto& sumas = por_concepto.at(*concepto);
    totales.push_back({*concepto, SumarImportes(sumas.first), SumarImportes(sumas.second)});
  }
  return totales;
}

std::string SumarImportes(const std::vector<std::string>& importes) {
  __int128 total = 0;
  for (const std::string& importe : importes) {
    int64_t value = 0;
    if (!DiezMilesimos(importe, value)) {
      // For numbers the exact reader refuses, such as "1.5E3", which gives 15000000 here. The
      // bound keeps llround within int64_t; what lies beyond counts 0.
      const double d = std::strtod(importe.c_str(), nullptr) * 10000;
      value = std::isfinite(d) && std::fabs(d) < 9.2e18 ? std::llround(d) : 0;
    }
    total += value;
  }
  return TextoImporte(total);
}

std::string TextoDeImporte(const std::string& importe) {
  int64_t value = 0;
  return DiezMilesimos(importe, value) ? TextoImporte(value) : importe;
}

// The rows of one read as the provider packed them, with each row's key; a row's values become
// text only when it changed.
struct TCapturaCambios::Lectura {
  kit::ado::PackedRowsPtr filas;
  std::vector<int> claves;
  // The texts of each row's key columns, each after its length, one row after another.
  std::string textos_clave;
  std::vector<size_t> fin_clave;  // where each row's key ends in textos_clave

  std::string_view Clave(size_t fila) const {
    const size_t inicio = fila ? fin_clave[fila - 1] : 0;
    // A view into textos_clave, valid only while this Lectura lives and its text isn't changed.
    return std::string_view(textos_clave).substr(inicio, fin_clave[fila] - inicio);
  }
  std::vector<std::string> Textos(size_t fila) const {
    std::vector<std::string> textos(filas->Names().size());
    for (size_t i = 0; i < textos.size(); ++i) textos[i] = filas->Text(fila, static_cast<int>(i));
    return textos;
  }
};

namespace {

constexpr size_t kNinguna = static_cast<size_t>(-1);

// The rows of one read that share a key, first to last: `primera`, then each one's `siguiente`.
struct Cadena {
  // Links are row numbers kept in one shared array per read, so rows with the same key need no
  // list of their own. A row whose `siguiente` is kNinguna is the last.
  size_t primera = kNinguna, ultima = kNinguna;
  void Agregar(size_t fila, std::vector<size_t>& siguiente) {
    (primera == kNinguna ? primera : siguiente[ultima]) = fila;
    ultima = fila;
  }
};

}  // namespace

TCapturaCambios::TCapturaCambios(kit::ado::Connection& connection, TConfiguracionCaptura config,
                                 int IdDatoFijo)
    : connection_(connection), config_(std::move(config)), run_(IdDatoFijo) {}

// Defined here, where Lectura is complete, because the unique_ptr that holds it has to delete it.
TCapturaCambios::~TCapturaCambios() = default;

TCapturaCambios::Lectura TCapturaCambios::Leer() const {
  Lectura lectura;
  lectura.filas =
      connection_.ExecuteRows(config_.Consulta, {kit::Variant(static_cast<int32_t>(run_))});
  if (!lectura.filas) throw kit::Exception("CaptureQuery no devolvió filas: " + config_.Consulta);
  const kit::ado::PackedRows& filas = *lectura.filas;
  for (const std::string& clave : config_.Claves) {
    const int at = IndiceDe(filas.Names(), clave);
    if (at < 0) throw kit::Exception("CaptureQuery no tiene la columna clave " + clave + ".");
    lectura.claves.push_back(at);
  }
  lectura.fin_clave.reserve(filas.Count());
  for (size_t fila = 0; fila < filas.Count(); ++fila) {
    for (int at : lectura.claves) {
      const std::string text = filas.Text(fila, at);
      // The length keeps neighbouring columns apart: keys 12 and 3 give "2:121:3", keys 1 and 23
      // give "1:12:23", where the bare texts would both be "123".
      lectura.textos_clave += std::to_string(text.size());
      lectura.textos_clave += ':';
      lectura.textos_clave += text;
    }
    lectura.fin_clave.push_back(lectura.textos_clave.size());
  }
  return lectura;
}

void TCapturaCambios::Antes() {
  antes_ = std::make_unique<Lectura>(Leer());
  // Counting starts after the first read and before the procedure, so it covers what the caller
  // runs next. The query's own tables are passed because their changes are already shown row by
  // row.
  contador_ = std::make_unique<kit::ado::TableChangeCounter>(connection_, config_.Tablas);
}

TCambios TCapturaCambios::Despues() {
  // Needs an earlier Antes(), as antes_ is dereferenced without a test. The map below holds views
  // into both reads, so both must outlive it.
  const Lectura despues = Leer();
  const Lectura& antes = *antes_;
  TCambios cambios;
  cambios.Columnas = despues.filas->Names();
  cambios.ColumnasClave = despues.claves;
  cambios.ColumnaImporte = IndiceDe(cambios.Columnas, config_.Importe);
  cambios.ColumnaConcepto = IndiceDe(cambios.Columnas, config_.Concepto);
  // By key, its rows in either read.
  std::unordered_map<std::string_view, std::pair<Cadena, Cadena>> por_clave;
  por_clave.reserve(antes.filas->Count() + despues.filas->Count());
  std::vector<size_t> siguiente_antes(antes.filas->Count(), kNinguna);
  std::vector<size_t> siguiente_despues(despues.filas->Count(), kNinguna);
  for (size_t fila = 0; fila < antes.filas->Count(); ++fila)
    por_clave[antes.Clave(fila)].first.Agregar(fila, siguiente_antes);
  for (size_t fila = 0; fila < despues.filas->Count(); ++fila)
    por_clave[despues.Clave(fila)].second.Agregar(fila, siguiente_despues);
  std::vector<std::pair<ClaveOrden, TFilaCambio>> cambiadas;
  auto agregar = [&](TFilaCambio fila, size_t n) {
    const std::vector<std::string>& textos = fila.Despues.empty() ? fila.Antes : fila.Despues;
    std::vector<std::string> clave;
    // Positions from the second read also serve for deleted rows, which come from the first; this
    // holds because both reads run the same query.
    for (int at : despues.claves) clave.push_back(textos[at]);
    // The position among rows with the same key breaks ties, so the result doesn't depend on the
    // hash map's order.
    clave.push_back(std::to_string(n));
    cambiadas.emplace_back(ClaveOrden(std::move(clave)), std::move(fila));
  };
  for (const auto& [clave, cadenas] : por_clave) {
    // Rows that share a key are told apart by their order: the n-th before is the n-th after.
    size_t a = cadenas.first.primera, d = cadenas.second.primera;
    // With rows A, B before and only B after under one key, A and B pair up as n = 1 and show as
    // modified, and the second B shows as deleted. The query's own row order therefore matters for
    // keys that repeat.
    for (size_t n = 1; a != kNinguna || d != kNinguna; ++n) {
      if (d == kNinguna) {
        agregar({tcEliminada, antes.Textos(a), {}}, n);
      } else if (a == kNinguna) {
        agregar({tcAgregada, {}, despues.Textos(d)}, n);
      } else if (antes.filas->Bytes(a) != despues.filas->Bytes(d)) {
        // Equal bytes hold equal values; unequal ones may still read alike.
        TFilaCambio fila{tcModificada, antes.Textos(a), despues.Textos(d)};
        if (fila.Antes != fila.Despues) agregar(std::move(fila), n);
      }
      if (a != kNinguna) a = siguiente_antes[a];
      if (d != kNinguna) d = siguiente_despues[d];
    }
  }
  std::sort(cambiadas.begin(), cambiadas.end(),
            [](const auto& a, const auto& b) { return AntesQue(a.first, b.first); });
  cambios.Filas.reserve(cambiadas.size());
  for (auto& [clave, fila] : cambiadas) cambios.Filas.push_back(std::move(fila));
  // Without an active counter OtrasTablasContadas stays false, which tells "not counted" from
  // "counted, none changed".
  if (contador_ && contador_->Active()) {
    cambios.OtrasTablasContadas = true;
    cambios.OtrasTablas = contador_->Changes();
  }
  contador_.reset();
  return cambios;
}

TCambios SimularCorreccion(kit::ado::Connection& connection, const TConfiguracionCaptura& config,
                           int IdDatoFijo, const std::string& comando) {
  kit::ado::Command proceso(&connection);
  proceso.SetCommandText(comando);
  TCapturaCambios captura(connection, config, IdDatoFijo);
  // Outside the try: if the transaction can't begin, there is nothing to roll back.
  connection.BeginTrans();
  TCambios cambios;
  try {
    captura.Antes();
    proceso.Execute();
    cambios = captura.Despues();
  } catch (...) {
    // The error may already have ended the transaction, and a second rollback would then hide the
    // procedure's own error.
    if (connection.InTransaction()) connection.RollbackTrans();
    throw;
  }
  // The changes are undone on success too. `cambios` holds its own texts, so it stays valid
  // afterwards.
  connection.RollbackTrans();
  return cambios;
}

}  // namespace qv
