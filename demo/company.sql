-- Demo company database: payroll of "Metalúrgica del Plata S.A." for the embedded SQLite provider.
--
-- Built into <build>/demo/company.db by the build (sqlite3 demo/company.db < demo/company.sql).
-- The wizard's own SQL runs against it unchanged; the provider translates the SQL Server dialect
-- (exec of a stored procedure, GetDate(), RAISERROR, INSERT without INTO).
-- Date-times are text in SQL Server's unseparated form 'YYYYMMDD[ hh:mm:ss[.mmm]]'.
-- Texts are UTF-8.

PRAGMA foreign_keys = ON;
BEGIN;

-- Kinds of payroll run.
CREATE TABLE TIPO_LIQUIDACION (
  TIPO_LIQUIDACION      SMALLINT NOT NULL PRIMARY KEY,
  DESC_TIPO_LIQUIDACION VARCHAR(40) NOT NULL
);

INSERT INTO TIPO_LIQUIDACION VALUES
  (1, 'Mensual'),
  (2, 'Primera quincena'),
  (3, 'Segunda quincena'),
  (4, 'SAC primer semestre'),
  (5, 'SAC segundo semestre'),
  (6, 'Vacaciones'),
  (7, 'Liquidación final'),
  (8, 'Ajuste retroactivo');

-- Payroll runs ("datos fijos"): one per kind and period.
CREATE TABLE DATO_FIJO (
  ID_DATO_FIJO          INTEGER NOT NULL PRIMARY KEY,
  TIPO_LIQUIDACION      SMALLINT NOT NULL REFERENCES TIPO_LIQUIDACION (TIPO_LIQUIDACION),
  PER_LIQUIDACION       DATETIME NOT NULL,
  FECHA_LIQUIDACION     DATETIME,
  DESFE_LIQUIDACION     DATETIME,
  HASFE_LIQUIDACION     DATETIME,
  FECHA_PAGO            DATETIME,
  DESC_PAGO             VARCHAR(40),
  FECHA_ULTIMO_DEPOSITO DATETIME,
  PER_ULTIMO_DEPOSITO   DATETIME,
  ID_BANCO              INTEGER,
  ESTADO_DATO_FIJO      VARCHAR(20),
  AFECTA_SIJP           CHAR(1),
  HABILITA_PAGO         CHAR(1),
  PER_GANANCIAS         VARCHAR(30),
  ID_MODELO_ASIENTO_SU  INTEGER,
  FECHA_CONTABLE        DATETIME,
  OBSERVACIONES         VARCHAR(1000),
  TIPO_PAGO_PREVIRED    VARCHAR(2),
  FILLER                VARCHAR(1000)
);

INSERT INTO DATO_FIJO VALUES
  (52, 1, '20121001', '20121029', '20121001', '20121031', '20121105', 'Haberes octubre 2012', '20120928', '20120901', 7, 'CERRADO', 'S', 'S', '2012', 3, '20121031', NULL, NULL, NULL),
  (53, 2, '20121101', '20121114', '20121101', '20121115', '20121116', 'Primera quincena noviembre 2012', '20121105', '20121001', 7, 'CERRADO', 'S', 'S', '2012', 3, '20121115', NULL, NULL, NULL),
  (54, 1, '20121101', '20121128', '20121101', '20121130', '20121205', 'Haberes noviembre 2012', '20121105', '20121001', 7, 'CERRADO', 'S', 'S', '2012', 3, '20121130', NULL, NULL, NULL),
  (55, 8, '20121101', '20121130', '20120701', '20121031', '20121205', 'Retroactivo acuerdo UOM jul-oct 2012', '20121105', '20121001', 7, 'CERRADO', 'S', 'S', '2012', 3, '20121130', 'Acuerdo paritario 2012', NULL, NULL),
  (57, 1, '20121201', '20121227', '20121201', '20121231', '20130104', 'Haberes diciembre 2012', '20121205', '20121101', 7, 'ABIERTO', 'S', 'S', '2012', 3, '20121231', NULL, NULL, NULL),
  (58, 5, '20121201', '20121214', '20120701', '20121231', '20121218', 'SAC segundo semestre 2012', '20121205', '20121101', 7, 'ABIERTO', 'S', 'S', '2012', 3, '20121218', 'Decreto 1006/2012: SAC exento hasta $ 25.000', NULL, NULL),
  (59, 6, '20121201', '20121220', '20121226', '20130115', '20121221', 'Vacaciones diciembre 2012', '20121205', '20121101', 7, 'ABIERTO', 'S', 'S', '2012', 3, '20121220', NULL, NULL, NULL),
  (60, 7, '20121201', '20121221', '20121201', '20121221', '20121228', 'Liquidación final Gómez', '20121205', '20121101', 7, 'ABIERTO', 'S', 'S', '2012', 3, '20121221', 'Renuncia', NULL, NULL),
  (61, 1, '20130101', '20130129', '20130101', '20130131', '20130205', 'Haberes enero 2013', NULL, NULL, 7, 'PENDIENTE', 'S', 'N', '2013', 3, NULL, NULL, NULL, NULL);

-- Payroll concepts. TIPO_CONCEPTO: 1 remunerativo, 2 no remunerativo, 3 descuento, 4 contribución.
CREATE TABLE CONCEPTO (
  ID_CONCEPTO            INTEGER NOT NULL PRIMARY KEY,
  ID_FORMULA             INTEGER,
  ID_CONCEPTO_INE        INTEGER,
  TIPO_CONCEPTO          SMALLINT NOT NULL,
  NRO_CONCEPTO           INTEGER NOT NULL UNIQUE,
  DESC_CONCEPTO          VARCHAR(40) NOT NULL,
  IMP_CONCEPTO           DECIMAL(19, 4),
  PORC_CONCEPTO          DECIMAL(19, 4),
  APLICABLE_A_TODOS      CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_PAGO            CHAR(1) NOT NULL DEFAULT 'S',
  AFECTA_SIJP            CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_SIJP_DTO788     CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI              CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI1             CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI2             CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI3             CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI4             CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI5             CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI6             CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI7             CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_GANANCIAS       CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_MEJOR_SUELDO    CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_HABITUAL_SUELDO CHAR(1) NOT NULL DEFAULT 'N',
  AJUSTE                 CHAR(1) NOT NULL DEFAULT 'N',
  AFECTA_RI8             CHAR(1) NOT NULL DEFAULT 'N',
  ANTICIPO_HABER         CHAR(1) NOT NULL DEFAULT 'N',
  CLASIFICACION_SIJP     CHAR(2),
  TIPO_SIJP              CHAR(2),
  TIPO_GANANCIAS         VARCHAR(15),
  OBSERVACIONES          VARCHAR(1000),
  FILLER                 VARCHAR(1000)
);

INSERT INTO CONCEPTO (ID_CONCEPTO, ID_FORMULA, TIPO_CONCEPTO, NRO_CONCEPTO, DESC_CONCEPTO, PORC_CONCEPTO, APLICABLE_A_TODOS, AFECTA_SIJP, AFECTA_RI, AFECTA_GANANCIAS, AFECTA_MEJOR_SUELDO, AFECTA_HABITUAL_SUELDO, CLASIFICACION_SIJP, TIPO_GANANCIAS) VALUES
  (1, 10, 1, 1, 'Sueldo básico', NULL, 'S', 'S', 'S', 'S', 'S', 'S', '01', 'GRAVADO'),
  (2, 11, 1, 2, 'Jornal', NULL, 'N', 'S', 'S', 'S', 'S', 'S', '01', 'GRAVADO'),
  (3, 12, 1, 10, 'Antigüedad', 1, 'S', 'S', 'S', 'S', 'S', 'S', '01', 'GRAVADO'),
  (4, 13, 1, 11, 'Presentismo', 8.33, 'S', 'S', 'S', 'S', 'S', 'S', '01', 'GRAVADO'),
  (5, 14, 1, 12, 'Título', 5, 'N', 'S', 'S', 'S', 'S', 'S', '01', 'GRAVADO'),
  (6, 15, 1, 20, 'Horas extras 50 %', 50, 'N', 'S', 'S', 'S', 'S', 'N', '02', 'GRAVADO'),
  (7, 16, 1, 21, 'Horas extras 100 %', 100, 'N', 'S', 'S', 'S', 'S', 'N', '02', 'GRAVADO'),
  (8, 17, 1, 22, 'Adicional nocturno', 13.33, 'N', 'S', 'S', 'S', 'S', 'S', '01', 'GRAVADO'),
  (9, 18, 1, 30, 'Comisiones', NULL, 'N', 'S', 'S', 'S', 'S', 'N', '01', 'GRAVADO'),
  (10, 19, 1, 31, 'Premio por productividad', NULL, 'N', 'S', 'S', 'S', 'N', 'N', '01', 'GRAVADO'),
  (11, 20, 1, 40, 'Vacaciones', NULL, 'N', 'S', 'S', 'S', 'N', 'N', '05', 'GRAVADO'),
  (12, 21, 1, 41, 'Plus vacacional', NULL, 'N', 'S', 'S', 'S', 'N', 'N', '05', 'GRAVADO'),
  (13, 22, 1, 50, 'SAC', 50, 'N', 'S', 'S', 'S', 'N', 'N', '03', 'GRAVADO'),
  (14, 23, 1, 51, 'SAC proporcional', 50, 'N', 'S', 'S', 'S', 'N', 'N', '03', 'GRAVADO'),
  (15, 24, 1, 52, 'SAC sobre vacaciones no gozadas', 50, 'N', 'S', 'S', 'S', 'N', 'N', '03', 'GRAVADO'),
  (16, 25, 1, 60, 'Vacaciones no gozadas', NULL, 'N', 'S', 'S', 'S', 'N', 'N', '06', 'GRAVADO'),
  (17, 26, 2, 61, 'Indemnización por antigüedad', NULL, 'N', 'N', 'N', 'N', 'N', 'N', '07', 'EXENTO'),
  (18, 27, 2, 62, 'Preaviso', NULL, 'N', 'N', 'N', 'N', 'N', 'N', '07', 'EXENTO'),
  (19, 28, 2, 70, 'Acuerdo no remunerativo UOM', NULL, 'N', 'N', 'N', 'S', 'N', 'N', '04', 'GRAVADO'),
  (20, 29, 2, 71, 'Asignación por hijo', NULL, 'N', 'N', 'N', 'N', 'N', 'N', '08', 'EXENTO'),
  (21, 30, 2, 72, 'Asignación por escolaridad', NULL, 'N', 'N', 'N', 'N', 'N', 'N', '08', 'EXENTO'),
  (22, 31, 2, 73, 'Viáticos', NULL, 'N', 'N', 'N', 'N', 'N', 'N', '04', 'EXENTO'),
  (23, 32, 2, 74, 'Refrigerio', NULL, 'N', 'N', 'N', 'S', 'N', 'N', '04', 'GRAVADO'),
  (24, 33, 3, 200, 'Jubilación', 11, 'S', 'S', 'N', 'S', 'N', 'N', NULL, 'DEDUCCION'),
  (25, 34, 3, 201, 'Ley 19.032 (PAMI)', 3, 'S', 'S', 'N', 'S', 'N', 'N', NULL, 'DEDUCCION'),
  (26, 35, 3, 202, 'Obra social', 3, 'S', 'S', 'N', 'S', 'N', 'N', NULL, 'DEDUCCION'),
  (27, 36, 3, 203, 'ANSSAL', 0.3, 'S', 'S', 'N', 'S', 'N', 'N', NULL, 'DEDUCCION'),
  (28, 37, 3, 210, 'Cuota sindical UOM', 2.5, 'N', 'N', 'N', 'S', 'N', 'N', NULL, 'DEDUCCION'),
  (29, 38, 3, 211, 'Seguro de vida obligatorio', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, NULL),
  (30, 39, 3, 220, 'Anticipo de haberes', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, NULL),
  (31, 40, 3, 221, 'Préstamo personal', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, NULL),
  (32, 41, 3, 222, 'Embargo judicial', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, NULL),
  (33, 42, 3, 223, 'Cuota alimentaria', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, NULL),
  (34, 43, 4, 300, 'Contribución jubilatoria', 16, 'S', 'S', 'N', 'N', 'N', 'N', NULL, NULL),
  (35, 44, 4, 301, 'Contribución PAMI', 2, 'S', 'S', 'N', 'N', 'N', 'N', NULL, NULL),
  (36, 45, 4, 302, 'Contribución obra social', 6, 'S', 'S', 'N', 'N', 'N', 'N', NULL, NULL),
  (37, 46, 4, 303, 'Fondo Nacional de Empleo', 1.5, 'S', 'S', 'N', 'N', 'N', 'N', NULL, NULL),
  (38, 47, 4, 304, 'Asignaciones familiares', 4.44, 'S', 'S', 'N', 'N', 'N', 'N', NULL, NULL),
  (39, 48, 4, 305, 'ART', 2.8, 'S', 'N', 'N', 'N', 'N', 'N', NULL, NULL),
  (40, 49, 2, 80, 'Redondeo', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, NULL),
  (101, 60, 2, 1006, 'Beneficio Dto. 1006/2012', NULL, 'N', 'N', 'N', 'N', 'N', 'N', '04', 'EXENTO'),
  (102, 61, 3, 1007, 'Compensación Dto. 1006/2012', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, 'EXENTO'),
  (103, 62, 3, 9100, 'Retención impuesto a las ganancias', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, 'RETENCION'),
  (104, 63, 2, 9101, 'Devolución impuesto a las ganancias', NULL, 'N', 'N', 'N', 'N', 'N', 'N', NULL, 'DEVOLUCION');

UPDATE CONCEPTO SET OBSERVACIONES = 'Res. General AFIP 3413/2012: SAC del segundo semestre 2012 exento hasta $ 25.000 brutos'
 WHERE ID_CONCEPTO IN (101, 102);

-- Employees.
CREATE TABLE EMPLEADO (
  ID_EMPLEADO     INTEGER NOT NULL PRIMARY KEY,
  LEGAJO          INTEGER NOT NULL UNIQUE,
  APELLIDO_NOMBRE VARCHAR(60) NOT NULL,
  CUIL            CHAR(13) NOT NULL,
  FECHA_INGRESO   DATETIME NOT NULL,
  FECHA_EGRESO    DATETIME,
  SUELDO_BASICO   DECIMAL(19, 2) NOT NULL
);

INSERT INTO EMPLEADO VALUES
  (1, 101, 'Fernández, María Laura', '27-25874123-4', '20050301', NULL, 14500.00),
  (2, 102, 'Gómez, Juan Carlos', '20-22456789-3', '19980615', '20121221', 12800.00),
  (3, 103, 'Rodríguez, Ana Sofía', '27-30125478-9', '20100201', NULL, 9800.00),
  (4, 104, 'López, Martín Ignacio', '20-28963214-7', '20080910', NULL, 18900.00),
  (5, 105, 'Martínez, Lucía Belén', '27-33654123-1', '20110502', NULL, 8700.00),
  (6, 106, 'Pérez, Diego Hernán', '20-26547896-5', '20030120', NULL, 23400.00),
  (7, 107, 'Sánchez, Carolina', '27-29874563-2', '20090817', NULL, 11200.00),
  (8, 108, 'Díaz, Roberto Óscar', '20-17896541-8', '19920403', NULL, 27600.00);

-- Settlement lines: one per run, employee and concept.
CREATE TABLE LIQUIDACION_DETALLE (
  ID_LIQUIDACION_DETALLE INTEGER NOT NULL PRIMARY KEY,
  ID_DATO_FIJO           INTEGER NOT NULL REFERENCES DATO_FIJO (ID_DATO_FIJO),
  ID_EMPLEADO            INTEGER NOT NULL REFERENCES EMPLEADO (ID_EMPLEADO),
  ID_CONCEPTO            INTEGER NOT NULL REFERENCES CONCEPTO (ID_CONCEPTO),
  CANTIDAD               DECIMAL(19, 4),
  IMPORTE                DECIMAL(19, 2) NOT NULL,
  ORIGEN                 VARCHAR(20) NOT NULL DEFAULT 'LIQUIDACION',
  OBSERVACIONES          VARCHAR(1000)
);

-- Monthly runs: basic salary, seniority, attendance and the employee's contributions.
INSERT INTO LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, IMPORTE)
SELECT d.ID_DATO_FIJO, e.ID_EMPLEADO, c.ID_CONCEPTO, 30,
       CASE c.ID_CONCEPTO
         WHEN 1 THEN e.SUELDO_BASICO
         WHEN 3 THEN round(e.SUELDO_BASICO * 0.01 * ((CAST(substr(d.PER_LIQUIDACION, 1, 4) AS INTEGER) - CAST(substr(e.FECHA_INGRESO, 1, 4) AS INTEGER))), 2)
         WHEN 4 THEN round(e.SUELDO_BASICO * 0.0833, 2)
         WHEN 24 THEN -round(e.SUELDO_BASICO * 0.11, 2)
         WHEN 25 THEN -round(e.SUELDO_BASICO * 0.03, 2)
         WHEN 26 THEN -round(e.SUELDO_BASICO * 0.03, 2)
       END
  FROM DATO_FIJO d CROSS JOIN EMPLEADO e CROSS JOIN CONCEPTO c
 WHERE d.TIPO_LIQUIDACION = 1 AND c.ID_CONCEPTO IN (1, 3, 4, 24, 25, 26)
   AND (e.FECHA_EGRESO IS NULL OR e.FECHA_EGRESO >= d.PER_LIQUIDACION);

-- Second-half SAC: half of the best salary, with contributions.
INSERT INTO LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, IMPORTE)
SELECT 58, e.ID_EMPLEADO, c.ID_CONCEPTO, 1,
       CASE c.ID_CONCEPTO
         WHEN 13 THEN round(e.SUELDO_BASICO * 0.5, 2)
         WHEN 24 THEN -round(e.SUELDO_BASICO * 0.5 * 0.11, 2)
         WHEN 25 THEN -round(e.SUELDO_BASICO * 0.5 * 0.03, 2)
         WHEN 26 THEN -round(e.SUELDO_BASICO * 0.5 * 0.03, 2)
       END
  FROM EMPLEADO e CROSS JOIN CONCEPTO c
 WHERE c.ID_CONCEPTO IN (13, 24, 25, 26) AND e.FECHA_EGRESO IS NULL;

-- Income tax withheld on the SAC and in December from the higher salaries (concept 103).
INSERT INTO LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, IMPORTE)
SELECT d.ID_DATO_FIJO, e.ID_EMPLEADO, 103, 1,
       -round(e.SUELDO_BASICO * CASE d.ID_DATO_FIJO WHEN 58 THEN 0.5 ELSE 1 END * 0.07, 2)
  FROM DATO_FIJO d CROSS JOIN EMPLEADO e
 WHERE d.ID_DATO_FIJO IN (52, 54, 57, 58) AND e.SUELDO_BASICO > 11000 AND e.FECHA_EGRESO IS NULL;

-- Holidays, overtime, the union agreement, the November retroactive run and Gómez's final settlement.
INSERT INTO LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, IMPORTE, OBSERVACIONES) VALUES
  (59, 1, 11, 14, 8120.00, NULL), (59, 1, 12, 14, 676.40, NULL),
  (59, 5, 11, 14, 4872.00, NULL), (59, 5, 12, 14, 405.85, NULL),
  (57, 4, 6, 12, 1417.50, NULL), (57, 4, 7, 4, 630.00, NULL), (57, 7, 6, 8, 560.00, NULL),
  (54, 4, 6, 10, 1181.25, NULL), (54, 6, 9, 1, 3100.00, 'Comisiones de octubre'),
  (57, 3, 19, 1, 600.00, 'Acuerdo UOM diciembre'), (57, 5, 19, 1, 600.00, 'Acuerdo UOM diciembre'),
  (53, 3, 2, 15, 4900.00, NULL), (53, 5, 2, 15, 4350.00, NULL),
  (55, 1, 1, 4, 2320.00, 'Retroactivo julio a octubre'), (55, 3, 1, 4, 1568.00, 'Retroactivo julio a octubre'),
  (55, 7, 1, 4, 1792.00, 'Retroactivo julio a octubre'),
  (60, 2, 1, 21, 8960.00, NULL), (60, 2, 14, 1, 3200.00, NULL), (60, 2, 16, 12, 6144.00, NULL),
  (60, 2, 15, 1, 512.00, NULL), (60, 2, 24, 1, -2068.64, NULL), (60, 2, 25, 1, -564.17, NULL),
  (60, 2, 26, 1, -564.17, NULL), (60, 2, 103, 1, -1310.40, NULL);

-- The audit of internal processes: one row per run of a maintenance process.
CREATE TABLE AUDITORIA_INTERNA_PROCESO (
  ID_AUDITORIA_INTERNA_PROCESO INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  NOMBRE_PROCESO               VARCHAR(100) NOT NULL,
  FECHA_PROCESO                DATETIME NOT NULL,
  TERMINAL                     VARCHAR(100),
  USUARIO                      VARCHAR(100),
  DETALLE_PROCESO              VARCHAR(4000)
);

INSERT INTO AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, DETALLE_PROCESO) VALUES
  ('RecalculoContribuciones', '20121130 18:42:07.000', 'RRHH-PC02', 'mfernandez', 'Recalculo de contribuciones patronales noviembre 2012');

-- Stored procedures of the embedded database. NOMBRE is the name "exec" calls; PARAMETROS
-- lists the parameter names in call order; CUERPO holds the statements, which use the
-- parameters by name and run under a savepoint inside the caller's transaction.
CREATE TABLE PROCEDIMIENTO_ALMACENADO (
  NOMBRE     VARCHAR(128) NOT NULL PRIMARY KEY COLLATE NOCASE,
  PARAMETROS VARCHAR(4000) NOT NULL,
  CUERPO     TEXT NOT NULL
);

-- CorreccionConceptosSegunGanancias @IdDatoFijo, @IdConceptoBeneficio, @IdConceptoCompensacion,
--   @IdConceptoRetGanancias, @IdConceptoDevGanancias
-- Decree 1006/2012 exempted the second-half 2012 SAC from income tax; resolution 3413/2012 made
-- employers give back what they had withheld. For the chosen December 2012 run, each employee
-- whose income tax was withheld (a negative line of @IdConceptoRetGanancias) gets:
--   a line of @IdConceptoDevGanancias giving the withheld amount back,
--   a line of @IdConceptoBeneficio recording the same amount as the decree's benefit, and
--   a line of @IdConceptoCompensacion cancelling that benefit, so net pay changes by the refund only.
-- Lines of an earlier correction of the same run are replaced, so running it again is harmless.
-- An unknown run or concept, a run of another period or repeated concepts stop it with a message.
INSERT INTO PROCEDIMIENTO_ALMACENADO (NOMBRE, PARAMETROS, CUERPO) VALUES (
  'CorreccionConceptosSegunGanancias',
  '@IdDatoFijo, @IdConceptoBeneficio, @IdConceptoCompensacion, @IdConceptoRetGanancias, @IdConceptoDevGanancias',
  '
SELECT RAISERROR(''No existe el dato fijo '' || @IdDatoFijo || ''.'')
 WHERE NOT EXISTS (SELECT 1 FROM DATO_FIJO WHERE ID_DATO_FIJO = @IdDatoFijo);
SELECT RAISERROR(''El dato fijo '' || @IdDatoFijo || '' no pertenece al período diciembre 2012.'')
 WHERE NOT EXISTS (SELECT 1 FROM DATO_FIJO WHERE ID_DATO_FIJO = @IdDatoFijo AND PER_LIQUIDACION = ''20121201'');
SELECT RAISERROR(''No existe el concepto '' || @IdConceptoBeneficio || '' (beneficio).'')
 WHERE NOT EXISTS (SELECT 1 FROM CONCEPTO WHERE ID_CONCEPTO = @IdConceptoBeneficio);
SELECT RAISERROR(''No existe el concepto '' || @IdConceptoCompensacion || '' (compensación).'')
 WHERE NOT EXISTS (SELECT 1 FROM CONCEPTO WHERE ID_CONCEPTO = @IdConceptoCompensacion);
SELECT RAISERROR(''No existe el concepto '' || @IdConceptoRetGanancias || '' (retención de ganancias).'')
 WHERE NOT EXISTS (SELECT 1 FROM CONCEPTO WHERE ID_CONCEPTO = @IdConceptoRetGanancias);
SELECT RAISERROR(''No existe el concepto '' || @IdConceptoDevGanancias || '' (devolución de ganancias).'')
 WHERE NOT EXISTS (SELECT 1 FROM CONCEPTO WHERE ID_CONCEPTO = @IdConceptoDevGanancias);
SELECT RAISERROR(''Los cuatro conceptos deben ser distintos.'')
 WHERE (SELECT count(DISTINCT c) FROM (SELECT @IdConceptoBeneficio AS c UNION ALL SELECT @IdConceptoCompensacion
        UNION ALL SELECT @IdConceptoRetGanancias UNION ALL SELECT @IdConceptoDevGanancias)) < 4;

DELETE FROM LIQUIDACION_DETALLE
 WHERE ID_DATO_FIJO = @IdDatoFijo AND ORIGEN = ''RES3413''
   AND ID_CONCEPTO IN (@IdConceptoBeneficio, @IdConceptoCompensacion, @IdConceptoDevGanancias);

INSERT LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, IMPORTE, ORIGEN, OBSERVACIONES)
SELECT @IdDatoFijo, r.ID_EMPLEADO, @IdConceptoDevGanancias, 1, -sum(r.IMPORTE), ''RES3413'', ''Devolución Res. 3413/2012''
  FROM LIQUIDACION_DETALLE r
 WHERE r.ID_DATO_FIJO = @IdDatoFijo AND r.ID_CONCEPTO = @IdConceptoRetGanancias AND r.IMPORTE < 0
 GROUP BY r.ID_EMPLEADO;

INSERT LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, IMPORTE, ORIGEN, OBSERVACIONES)
SELECT @IdDatoFijo, d.ID_EMPLEADO, @IdConceptoBeneficio, 1, d.IMPORTE, ''RES3413'', ''Beneficio Dto. 1006/2012''
  FROM LIQUIDACION_DETALLE d
 WHERE d.ID_DATO_FIJO = @IdDatoFijo AND d.ID_CONCEPTO = @IdConceptoDevGanancias AND d.ORIGEN = ''RES3413'';

INSERT LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, IMPORTE, ORIGEN, OBSERVACIONES)
SELECT @IdDatoFijo, d.ID_EMPLEADO, @IdConceptoCompensacion, 1, -d.IMPORTE, ''RES3413'', ''Compensación Dto. 1006/2012''
  FROM LIQUIDACION_DETALLE d
 WHERE d.ID_DATO_FIJO = @IdDatoFijo AND d.ID_CONCEPTO = @IdConceptoDevGanancias AND d.ORIGEN = ''RES3413'';

UPDATE DATO_FIJO SET OBSERVACIONES = ''Corregido según Res. 3413/2012''
 WHERE ID_DATO_FIJO = @IdDatoFijo;
');

COMMIT;
