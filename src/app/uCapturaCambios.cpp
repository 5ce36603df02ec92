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

std::vector<std::string> Lista(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = kit::Trim(text.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

int IndiceDe(const std::vector<std::string>& columnas, const std::string& nombre) {
  for (size_t i = 0; i < columnas.size(); ++i)
    if (kit::SameText(columnas[i], nombre)) return static_cast<int>(i);
  return -1;
}

// A key in the order rows are shown: a leading number compares as a number, so employee 9
// comes before employee 10; parsed once, as sorting compares each key many times.
struct ClaveOrden {
  std::vector<std::string> textos;
  std::vector<double> numeros;
  std::vector<bool> es_numero;

  explicit ClaveOrden(std::vector<std::string> t) : textos(std::move(t)) {
    for (const std::string& text : textos) {
      char* end = nullptr;
      numeros.push_back(std::strtod(text.c_str(), &end));
      es_numero.push_back(end != text.c_str());
    }
  }
};

bool AntesQue(const ClaveOrden& a, const ClaveOrden& b) {
  const size_t n = std::min(a.textos.size(), b.textos.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.es_numero[i] && b.es_numero[i] && a.numeros[i] != b.numeros[i])
      return a.numeros[i] < b.numeros[i];
    if (a.es_numero[i] != b.es_numero[i]) return a.es_numero[i];
    if (a.textos[i] != b.textos[i]) return a.textos[i] < b.textos[i];
  }
  return a.textos.size() < b.textos.size();
}

// Ten-thousandths, as the currency type keeps amounts.
bool DiezMilesimos(const std::string& text, int64_t& value) {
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
        if (entero > (INT64_MAX / 10000 - (c - '0')) / 10) return false;
        entero = entero * 10 + (c - '0');
      } else if (decimales < 4) {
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
  if (entero > (INT64_MAX - fraccion) / 10000) return false;
  value = entero * 10000 + fraccion;
  if (negativo) value = -value;
  return true;
}

// A sum of many amounts may pass the range of one.
std::string TextoImporte(__int128 value) {
  const bool negativo = value < 0;
  unsigned __int128 v = negativo ? -static_cast<unsigned __int128>(value) : value;
  std::string fraccion = std::to_string(static_cast<unsigned>(v % 10000));
  fraccion = std::string(4 - fraccion.size(), '0') + fraccion;
  while (fraccion.size() > 2 && fraccion.back() == '0') fraccion.pop_back();
  std::string entero;
  v /= 10000;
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
    return kit::Trim(registry.ReadString("HKEY_LOCAL_MACHINE", key, name).value_or(""));
  };
  TConfiguracionCaptura config;
  config.Consulta = read("CaptureQuery");
  if (config.Consulta.empty()) return config;
  config.Claves = Lista(read("CaptureKey"));
  if (config.Claves.empty())
    throw kit::Exception("Falta CaptureKey (las columnas clave de CaptureQuery) en " + key + ".");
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
  if (ColumnaConcepto < 0 || ColumnaImporte < 0) return totales;
  std::unordered_map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>
      por_concepto;
  for (const TFilaCambio& fila : Filas) {
    const auto& una = fila.Despues.empty() ? fila.Antes : fila.Despues;
    auto& sumas = por_concepto[una[ColumnaConcepto]];
    if (!fila.Antes.empty()) sumas.first.push_back(fila.Antes[ColumnaImporte]);
    if (!fila.Despues.empty()) sumas.second.push_back(fila.Despues[ColumnaImporte]);
  }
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

// The rows of one read as the recordset holds them, found by key; a row's values become text
// only when it changed.
struct TCapturaCambios::Lectura {
  std::vector<std::string> columnas;
  std::vector<int> claves;
  kit::ado::RecordsetPtr recordset;
  // By the key's texts, each after its length, and the row's place among those that share it:
  // the row and that place.
  std::unordered_map<std::string, std::pair<size_t, size_t>> por_clave;
};

namespace {

// Equal when their texts are: the cheap comparisons first, the text only when they disagree.
bool MismoTexto(const kit::Variant& a, const kit::Variant& b) {
  if (a.VarType() == b.VarType()) {
    switch (a.VarType()) {
      case kit::varEmpty:
      case kit::varNull:
        return true;
      case kit::varSmallint:
      case kit::varInteger:
      case kit::varInt64:
        if (a.ToInt64() == b.ToInt64()) return true;
        break;
      case kit::varDecimal:  // its text drops trailing zeros, so equal values write alike
        if (a.ToDecimal() == b.ToDecimal()) return true;
        break;
      default:
        break;
    }
  }
  return kit::VarToStr(a) == kit::VarToStr(b);
}

bool MismaFila(const std::vector<kit::Variant>& a, const std::vector<kit::Variant>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!MismoTexto(a[i], b[i])) return false;
  return true;
}

std::vector<std::string> Textos(const std::vector<kit::Variant>& values) {
  std::vector<std::string> texts(values.size());
  for (size_t i = 0; i < values.size(); ++i) texts[i] = kit::VarToStr(values[i]);
  return texts;
}

}  // namespace

TCapturaCambios::TCapturaCambios(kit::ado::Connection& connection, TConfiguracionCaptura config,
                                 int IdDatoFijo)
    : connection_(connection), config_(std::move(config)), run_(IdDatoFijo) {}

TCapturaCambios::~TCapturaCambios() = default;

TCapturaCambios::Lectura TCapturaCambios::Leer() const {
  Lectura lectura;
  lectura.recordset =
      connection_.Execute(config_.Consulta, {kit::Variant(static_cast<int32_t>(run_))});
  if (!lectura.recordset)
    throw kit::Exception("CaptureQuery no devolvió filas: " + config_.Consulta);
  kit::ado::Recordset& rows = *lectura.recordset;
  for (int i = 0; i < rows.FieldCount(); ++i) lectura.columnas.push_back(rows.Fields(i).Name());
  for (const std::string& clave : config_.Claves) {
    const int at = IndiceDe(lectura.columnas, clave);
    if (at < 0) throw kit::Exception("CaptureQuery no tiene la columna clave " + clave + ".");
    lectura.claves.push_back(at);
  }
  const std::vector<kit::ado::Row>& filas = rows.Rows();
  lectura.por_clave.reserve(filas.size());
  std::string key;
  for (size_t row = 0; row < filas.size(); ++row) {
    key.clear();
    for (int at : lectura.claves) {
      const std::string text = kit::VarToStr(filas[row].Values[at]);
      key += std::to_string(text.size());
      key += ':';
      key += text;
    }
    // Rows that share a key are told apart by their order.
    const size_t base = key.size();
    for (size_t n = 1;; ++n) {
      key.resize(base);
      key += std::to_string(n);
      if (lectura.por_clave.emplace(key, std::make_pair(row, n)).second) break;
    }
  }
  return lectura;
}

void TCapturaCambios::Antes() {
  antes_ = std::make_unique<Lectura>(Leer());
  contador_ = std::make_unique<kit::ado::TableChangeCounter>(connection_, config_.Tablas);
}

TCambios TCapturaCambios::Despues() {
  Lectura despues = Leer();
  TCambios cambios;
  cambios.Columnas = despues.columnas;
  cambios.ColumnasClave = despues.claves;
  cambios.ColumnaImporte = IndiceDe(despues.columnas, config_.Importe);
  cambios.ColumnaConcepto = IndiceDe(despues.columnas, config_.Concepto);
  const std::vector<kit::ado::Row>& filas_antes = antes_->recordset->Rows();
  const std::vector<kit::ado::Row>& filas_despues = despues.recordset->Rows();
  std::vector<std::pair<ClaveOrden, TFilaCambio>> cambiadas;
  auto clave_de = [&](const std::vector<std::string>& textos, size_t n) {
    std::vector<std::string> clave;
    for (int at : despues.claves) clave.push_back(textos[at]);
    clave.push_back(std::to_string(n));
    return ClaveOrden(std::move(clave));
  };
  for (const auto& [key, lugar] : antes_->por_clave) {
    const std::vector<kit::Variant>& antes = filas_antes[lugar.first].Values;
    auto otra = despues.por_clave.find(key);
    if (otra == despues.por_clave.end()) {
      TFilaCambio fila{tcEliminada, Textos(antes), {}};
      cambiadas.emplace_back(clave_de(fila.Antes, lugar.second), std::move(fila));
      continue;
    }
    const std::vector<kit::Variant>& ahora = filas_despues[otra->second.first].Values;
    if (MismaFila(antes, ahora)) continue;
    TFilaCambio fila{tcModificada, Textos(antes), Textos(ahora)};
    cambiadas.emplace_back(clave_de(fila.Despues, lugar.second), std::move(fila));
  }
  for (const auto& [key, lugar] : despues.por_clave) {
    if (antes_->por_clave.count(key)) continue;
    TFilaCambio fila{tcAgregada, {}, Textos(filas_despues[lugar.first].Values)};
    cambiadas.emplace_back(clave_de(fila.Despues, lugar.second), std::move(fila));
  }
  std::sort(cambiadas.begin(), cambiadas.end(),
            [](const auto& a, const auto& b) { return AntesQue(a.first, b.first); });
  cambios.Filas.reserve(cambiadas.size());
  for (auto& [clave, fila] : cambiadas) cambios.Filas.push_back(std::move(fila));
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
  connection.BeginTrans();
  TCambios cambios;
  try {
    captura.Antes();
    proceso.Execute();
    cambios = captura.Despues();
  } catch (...) {
    if (connection.InTransaction()) connection.RollbackTrans();
    throw;
  }
  connection.RollbackTrans();
  return cambios;
}

}  // namespace qv
