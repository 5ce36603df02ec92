#include "app/uCapturaCambios.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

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

// A leading number compares as a number, so employee 9 comes before employee 10.
bool Anterior(const std::string& a, const std::string& b) {
  char* end_a = nullptr;
  char* end_b = nullptr;
  const double x = std::strtod(a.c_str(), &end_a);
  const double y = std::strtod(b.c_str(), &end_b);
  const bool numero_a = end_a != a.c_str(), numero_b = end_b != b.c_str();
  if (numero_a && numero_b && x != y) return x < y;
  if (numero_a != numero_b) return numero_a;
  return a < b;
}

struct OrdenClave {
  bool operator()(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (Anterior(a[i], b[i])) return true;
      if (Anterior(b[i], a[i])) return false;
    }
    return a.size() < b.size();
  }
};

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
        if (entero > INT64_MAX / 100000) return false;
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
  value = entero * 10000 + fraccion;
  if (negativo) value = -value;
  return true;
}

std::string TextoImporte(int64_t value) {
  const bool negativo = value < 0;
  const uint64_t v = negativo ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string fraccion = std::to_string(v % 10000);
  fraccion = std::string(4 - fraccion.size(), '0') + fraccion;
  while (fraccion.size() > 2 && fraccion.back() == '0') fraccion.pop_back();
  return (negativo ? "-" : "") + std::to_string(v / 10000) + "." + fraccion;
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
  std::map<std::vector<std::string>, std::pair<std::vector<std::string>, std::vector<std::string>>,
           OrdenClave>
      por_concepto;
  for (const TFilaCambio& fila : Filas) {
    const auto& una = fila.Despues.empty() ? fila.Antes : fila.Despues;
    auto& sumas = por_concepto[{una[ColumnaConcepto]}];
    if (!fila.Antes.empty()) sumas.first.push_back(fila.Antes[ColumnaImporte]);
    if (!fila.Despues.empty()) sumas.second.push_back(fila.Despues[ColumnaImporte]);
  }
  for (const auto& [concepto, sumas] : por_concepto)
    totales.push_back({concepto[0], SumarImportes(sumas.first), SumarImportes(sumas.second)});
  return totales;
}

std::string SumarImportes(const std::vector<std::string>& importes) {
  int64_t total = 0;
  for (const std::string& importe : importes) {
    int64_t value = 0;
    if (!DiezMilesimos(importe, value)) {
      const double d = std::strtod(importe.c_str(), nullptr);
      value = std::isfinite(d) ? std::llround(d * 10000) : 0;
    }
    total += value;
  }
  return TextoImporte(total);
}

std::string TextoDeImporte(const std::string& importe) {
  int64_t value = 0;
  return DiezMilesimos(importe, value) ? TextoImporte(value) : importe;
}

struct TCapturaCambios::Lectura {
  std::vector<std::string> columnas;
  std::vector<int> claves;
  std::map<std::vector<std::string>, std::vector<std::string>, OrdenClave> filas;
};

TCapturaCambios::TCapturaCambios(kit::ado::Connection& connection, TConfiguracionCaptura config,
                                 int IdDatoFijo)
    : connection_(connection), config_(std::move(config)), run_(IdDatoFijo) {}

TCapturaCambios::~TCapturaCambios() = default;

TCapturaCambios::Lectura TCapturaCambios::Leer() const {
  Lectura lectura;
  kit::ado::RecordsetPtr rows =
      connection_.Execute(config_.Consulta, {kit::Variant(static_cast<int32_t>(run_))});
  if (!rows) throw kit::Exception("CaptureQuery no devolvió filas: " + config_.Consulta);
  for (int i = 0; i < rows->FieldCount(); ++i) lectura.columnas.push_back(rows->Fields(i).Name());
  for (const std::string& clave : config_.Claves) {
    const int at = IndiceDe(lectura.columnas, clave);
    if (at < 0) throw kit::Exception("CaptureQuery no tiene la columna clave " + clave + ".");
    lectura.claves.push_back(at);
  }
  const int columns = rows->FieldCount();
  for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext()) {
    std::vector<std::string> values(columns);
    for (int i = 0; i < columns; ++i) values[i] = rows->Fields(i).AsString();
    std::vector<std::string> key;
    for (int at : lectura.claves) key.push_back(values[at]);
    // Rows that share a key are told apart by their order.
    key.push_back("1");
    for (int n = 2; lectura.filas.count(key); ++n) key.back() = std::to_string(n);
    lectura.filas.emplace(std::move(key), std::move(values));
  }
  return lectura;
}

void TCapturaCambios::Antes() {
  antes_ = std::make_unique<Lectura>(Leer());
  contador_ = std::make_unique<kit::ado::TableChangeCounter>(connection_);
}

TCambios TCapturaCambios::Despues() {
  Lectura despues = Leer();
  TCambios cambios;
  cambios.Columnas = despues.columnas;
  cambios.ColumnasClave = despues.claves;
  cambios.ColumnaImporte = IndiceDe(despues.columnas, config_.Importe);
  cambios.ColumnaConcepto = IndiceDe(despues.columnas, config_.Concepto);
  auto& antes = antes_->filas;
  auto a = antes.begin();
  auto d = despues.filas.begin();
  const OrdenClave orden;
  while (a != antes.end() || d != despues.filas.end()) {
    if (d == despues.filas.end() || (a != antes.end() && orden(a->first, d->first))) {
      cambios.Filas.push_back({tcEliminada, a->second, {}});
      ++a;
    } else if (a == antes.end() || orden(d->first, a->first)) {
      cambios.Filas.push_back({tcAgregada, {}, d->second});
      ++d;
    } else {
      if (a->second != d->second) cambios.Filas.push_back({tcModificada, a->second, d->second});
      ++a;
      ++d;
    }
  }
  if (contador_ && contador_->Active()) {
    cambios.OtrasTablasContadas = true;
    for (kit::ado::TableChange& change : contador_->Changes()) {
      bool capturada = false;
      for (const std::string& tabla : config_.Tablas)
        capturada |= kit::SameText(tabla, change.Table);
      if (!capturada) cambios.OtrasTablas.push_back(std::move(change));
    }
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
