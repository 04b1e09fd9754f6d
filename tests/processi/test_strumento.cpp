// Creating archives, issuing kiosk tickets, and the archive tool qvr-archivio run as a process.

#include "archive/crea_archivio.h"
#include "archive/errori.h"
#include "archive/nomi.h"
#include "archive/nuova_giornata.h"
#include "supporto.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace qvr;
using namespace qvr::test;

namespace {

bool haCampo(const QString& db, const QString& tabella, const QString& campo) {
    return interroga(db, QStringLiteral("SELECT count(*) FROM pragma_table_info('%1') "
                                        "WHERE name = '%2'")
                             .arg(tabella, campo))
               .toInt() == 1;
}

int righe(const QString& db, const QString& tabella) {
    return interroga(db, QStringLiteral("SELECT count(*) FROM \"%1\"").arg(tabella)).toInt();
}

struct Esito {
    int codice = -1;
    QString uscita;
    QString errori;
};

Esito strumento(const QStringList& argomenti, const QString& cartellaLavoro = {}) {
    QProcess p;
    p.setProgram(cartellaBuild() + QStringLiteral("/qvr-archivio"));
    p.setArguments(argomenti);
    if (!cartellaLavoro.isEmpty())
        p.setWorkingDirectory(cartellaLavoro);
    p.start();
    Esito e;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        e.errori = QStringLiteral("avvio fallito: ") + p.errorString();
        return e;
    }
    e.codice = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    e.uscita = QString::fromUtf8(p.readAllStandardOutput());
    e.errori = QString::fromUtf8(p.readAllStandardError());
    return e;
}

// The line of the tool's output that begins with `inizio`.
QString riga(const QString& testo, const QString& inizio) {
    for (const QString& r : testo.split(QLatin1Char('\n')))
        if (r.startsWith(inizio))
            return r;
    return {};
}

const QStringList FileArchivio = {nomi::FileQVR,   nomi::FileQVRA,   nomi::FileQVRB,
                                  nomi::FileTotem, nomi::FileAgenda, nomi::FileContatore};

} // namespace

class TestStrumento : public QObject {
    Q_OBJECT

private slots:
    void creaTutteLeTabelleConUnaRiga();
    void creaModiFlagETotem();
    void rifiutaArchivioPresente_data();
    void rifiutaArchivioPresente();
    void sovrascriveSoloSeChiesto();
    void fallimentoNonLasciaFileAMeta();
    void bigliettoAvanzaSoloIlSuoCampo();
    void bigliettoErrori();
    void bigliettoRigaBloccata();
    void bigliettiContemporanei();
    void nuovaGiornataControllaPrima_data();
    void nuovaGiornataControllaPrima();

    void strumentoAiutoEUso();
    void strumentoCreaEBiglietto();
    void strumentoStato();
    void strumentoStatoArchivioDanneggiato();
    void strumentoPercorsi();
};

void TestStrumento::creaTutteLeTabelleConUnaRiga() {
    AmbienteProva amb;
    const QString qvr = amb.file(nomi::FileQVR);
    const QString qvra = amb.file(nomi::FileQVRA);
    const QString qvrb = amb.file(nomi::FileQVRB);
    const QString totem = amb.file(nomi::FileTotem);
    const QString agenda = amb.file(nomi::FileAgenda);

    // Exactly the six files, no temporary leftovers.
    QStringList presenti = QDir(amb.archivio()).entryList(QDir::Files | QDir::Hidden);
    presenti.sort();
    QStringList attesi = FileArchivio;
    attesi.sort();
    QCOMPARE(presenti, attesi);

    for (const QString& db : {qvr, qvra, qvrb, totem, agenda})
        QCOMPARE(interroga(db, QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("delete"));

    // QVR.mdb
    QVERIFY(haCampo(qvr, nomi::TabConfigurazione, nomi::CampoNovantanoveSingle));
    QVERIFY(haCampo(qvr, nomi::TabConfigurazione, nomi::CampoNovantanoveStandard));
    QCOMPARE(righe(qvr, nomi::TabConfigurazione), 1);
    QCOMPARE(interroga(qvr, "SELECT NovantanoveSingle FROM Configurazione").toInt(), 0);
    QCOMPARE(interroga(qvr, "SELECT NovantanoveStandard FROM Configurazione").toInt(), 0);
    QCOMPARE(righe(qvr, nomi::TabPostazioneUtente), 1);
    for (int n = 1; n <= 10; ++n) {
        QVERIFY(haCampo(qvr, nomi::TabPostazioneUtente, nomi::campoPostoID(n)));
        QVERIFY(haCampo(qvr, nomi::TabPostazioneUtente, nomi::campoPostoSS(n)));
        const int id =
            interroga(qvr, QStringLiteral("SELECT Posto%1ID FROM PostazioneUtente").arg(n)).toInt();
        QCOMPARE(id, n);
        QCOMPARE(interroga(qvr, QStringLiteral("SELECT Posto%1SS FROM PostazioneUtente").arg(n))
                     .toString(),
                 QStringLiteral("ST"));
        // Every station's user exists and has a name.
        QVERIFY(
            !interroga(qvr, QStringLiteral("SELECT Nominativo FROM Utenti WHERE id = %1").arg(id))
                 .toString()
                 .isEmpty());
    }
    for (const QString& campo : {nomi::CampoId, nomi::CampoNominativo, nomi::CampoUtilizzaNelClient,
                                 nomi::CampoUtilizzaOrarioComeNumero})
        QVERIFY2(haCampo(qvr, nomi::TabUtenti, campo), qPrintable(campo));
    QCOMPARE(interroga(qvr, "SELECT Nominativo FROM Utenti WHERE id = 1").toString(),
             QStringLiteral("Mario Rossi"));

    // QVRA.mdb and QVRB.mdb: one record per station, station 10 unpadded.
    for (int n = 1; n <= 10; ++n) {
        const QString singola = nomi::tabNumerazioneSingle(n);
        QVERIFY(haCampo(qvra, singola, nomi::CampoNUMERO));
        QVERIFY(haCampo(qvra, singola, nomi::CampoStato));
        QCOMPARE(righe(qvra, singola), 1);
        QCOMPARE(interroga(qvra, QStringLiteral("SELECT NUMERO FROM %1").arg(singola)).toInt(), 0);

        const QString display = nomi::tabNumeriCode(n);
        for (const QString& campo : {nomi::CampoNumeroA1, nomi::CampoStatoN1, nomi::CampoF1})
            QVERIFY(haCampo(qvrb, display, campo));
        QCOMPARE(righe(qvrb, display), 1);
        QCOMPARE(interroga(qvrb, QStringLiteral("SELECT NumeroA1 FROM %1").arg(display)).toInt(),
                 0);
        QCOMPARE(interroga(qvrb, QStringLiteral("SELECT StatoN1 FROM %1").arg(display)).toInt(),
                 nomi::StatoAssente);
        QCOMPARE(interroga(qvrb, QStringLiteral("SELECT F1 FROM %1").arg(display)).toString(),
                 QStringLiteral("F"));
    }
    QVERIFY(!haCampo(qvrb, QStringLiteral("NumeriCode11"), nomi::CampoNumeroA1));
    QVERIFY(!haCampo(qvrb, QStringLiteral("NumeriCode01"), nomi::CampoNumeroA1));
    QVERIFY(haCampo(qvrb, nomi::TabFE, nomi::CampoFEAcceso));
    QCOMPARE(righe(qvrb, nomi::TabFE), 1);

    // Totem.mdb
    for (int n = 1; n <= 11; ++n) {
        QVERIFY(haCampo(totem, nomi::TabNumerazione, nomi::campoP(n)));
        QCOMPARE(interroga(totem, QStringLiteral("SELECT P%1 FROM Numerazione").arg(n)).toInt(), 0);
    }
    QVERIFY(haCampo(totem, nomi::TabNumerazione, nomi::CampoP11Q));
    QCOMPARE(righe(totem, nomi::TabNumerazione), 1);
    QCOMPARE(righe(totem, nomi::TabConfigurazione), 1);
    QCOMPARE(interroga(totem, "SELECT RHDSN FROM Configurazione").toString(), QStringLiteral("NO"));

    // Agenda.mdb
    for (const char* tabella : {"agendaapp", "urgenze", "informatori"})
        QCOMPARE(righe(agenda, QString::fromLatin1(tabella)), 1);

    QCOMPARE(contenuto(amb.file(nomi::FileContatore)), QByteArray("0\r\n"));
}

void TestStrumento::creaModiFlagETotem() {
    OpzioniArchivio o;
    o.modi[0] = QStringLiteral("SG");
    o.modi[2] = QStringLiteral("sg");
    o.modi[9] = QStringLiteral("SG");
    o.modi[4] = QStringLiteral("x'); DROP TABLE Utenti; --"); // stored as given, never run
    o.dopo99Singola = true;
    o.dopo99Standard = true;
    o.totem = true;
    AmbienteProva amb(o);
    const QString qvr = amb.file(nomi::FileQVR);
    QCOMPARE(interroga(qvr, "SELECT Posto1SS FROM PostazioneUtente").toString(), QString("SG"));
    QCOMPARE(interroga(qvr, "SELECT Posto2SS FROM PostazioneUtente").toString(), QString("ST"));
    QCOMPARE(interroga(qvr, "SELECT Posto3SS FROM PostazioneUtente").toString(), QString("sg"));
    QCOMPARE(interroga(qvr, "SELECT Posto5SS FROM PostazioneUtente").toString(), o.modi[4]);
    QCOMPARE(interroga(qvr, "SELECT Posto10SS FROM PostazioneUtente").toString(), QString("SG"));
    QVERIFY(righe(qvr, nomi::TabUtenti) >= 10);
    QCOMPARE(interroga(qvr, "SELECT NovantanoveSingle FROM Configurazione").toInt(), -1);
    QCOMPARE(interroga(qvr, "SELECT NovantanoveStandard FROM Configurazione").toInt(), -1);
    QCOMPARE(interroga(amb.file(nomi::FileTotem), "SELECT RHDSN FROM Configurazione").toString(),
             QString("SI"));

    // Each wrap flag on its own.
    QTemporaryDir dir;
    OpzioniArchivio soloStandard;
    soloStandard.dopo99Standard = true;
    creaArchivio(dir.path(), soloStandard);
    const QString db = dir.filePath(nomi::FileQVR);
    QCOMPARE(interroga(db, "SELECT NovantanoveSingle FROM Configurazione").toInt(), 0);
    QCOMPARE(interroga(db, "SELECT NovantanoveStandard FROM Configurazione").toInt(), -1);
}

void TestStrumento::rifiutaArchivioPresente_data() {
    QTest::addColumn<QString>("presente");
    QTest::newRow("QVR.mdb") << nomi::FileQVR;
    QTest::newRow("Agenda.mdb") << nomi::FileAgenda;
    QTest::newRow("Nr4All.txt") << nomi::FileContatore;
    QTest::newRow("journal di QVRB.mdb") << nomi::FileQVRB + QStringLiteral("-journal");
}

void TestStrumento::rifiutaArchivioPresente() {
    QFETCH(QString, presente);
    QTemporaryDir dir;
    {
        QFile f(dir.filePath(presente));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("dati di un altro programma");
    }
    QString dettaglio;
    QCOMPARE(numeroErrore([&] { creaArchivio(dir.path()); }, &dettaglio), Err::AccessoNegato);
    QVERIFY2(dettaglio.contains(presente), qPrintable(dettaglio));
    // Nothing was added or changed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{presente});
    QCOMPARE(contenuto(dir.filePath(presente)), QByteArray("dati di un altro programma"));
}

void TestStrumento::sovrascriveSoloSeChiesto() {
    AmbienteProva amb;
    const QString qvrb = amb.file(nomi::FileQVRB);
    esegui(qvrb, "UPDATE NumeriCode3 SET NumeroA1 = 42");
    {
        QFile f(amb.file(nomi::FileContatore));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("57\r\n");
    }
    QCOMPARE(numeroErrore([&] { creaArchivio(amb.archivio()); }), Err::AccessoNegato);
    QCOMPARE(interroga(qvrb, "SELECT NumeroA1 FROM NumeriCode3").toInt(), 42);
    QCOMPARE(contenuto(amb.file(nomi::FileContatore)), QByteArray("57\r\n"));

    // A journal left beside the old database must not survive next to the new one.
    {
        QFile j(qvrb + QStringLiteral("-journal"));
        QVERIFY(j.open(QIODevice::WriteOnly));
        j.write("vecchio journal");
    }
    OpzioniArchivio o;
    o.totem = true;
    creaArchivio(amb.archivio(), o, true);
    QVERIFY(!QFile::exists(qvrb + QStringLiteral("-journal")));
    QCOMPARE(interroga(qvrb, "SELECT NumeroA1 FROM NumeriCode3").toInt(), 0);
    QCOMPARE(righe(qvrb, "NumeriCode3"), 1);
    QCOMPARE(interroga(amb.file(nomi::FileTotem), "SELECT RHDSN FROM Configurazione").toString(),
             QString("SI"));
    QCOMPARE(contenuto(amb.file(nomi::FileContatore)), QByteArray("0\r\n"));
    QStringList presenti = QDir(amb.archivio()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(presenti.size(), FileArchivio.size());
}

void TestStrumento::fallimentoNonLasciaFileAMeta() {
    QTemporaryDir dir;
    // A folder where a file should be: the folder cannot be made.
    const QString bloccata = dir.filePath("file");
    {
        QFile f(bloccata);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(numeroErrore([&] { creaArchivio(bloccata); }), Err::AccessoNegato);
    QCOMPARE(numeroErrore([&] { creaArchivio(bloccata + "/sotto"); }), Err::AccessoNegato);

    // A read-only folder: refused with a clear number, nothing left behind.
    const QString solaLettura = dir.filePath("solalettura");
    QVERIFY(QDir().mkpath(solaLettura));
    QFile::setPermissions(solaLettura, QFile::ReadOwner | QFile::ExeOwner);
    if (QFileInfo(solaLettura).isWritable())
        QSKIP("permessi non applicati (utente privilegiato)");
    QCOMPARE(numeroErrore([&] { creaArchivio(solaLettura); }), Err::AccessoNegato);
    QVERIFY(QDir(solaLettura)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
    QFile::setPermissions(solaLettura, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestStrumento::bigliettoAvanzaSoloIlSuoCampo() {
    AmbienteProva amb;
    const QString totem = amb.file(nomi::FileTotem);
    // A second row that the kiosk's work must never touch.
    esegui(totem, "INSERT INTO Numerazione (P3, P11, P11Q) VALUES (100, 100, 7)");
    esegui(totem, "UPDATE Numerazione SET P11Q = 4 WHERE rowid = 1");

    QCOMPARE(emettiBiglietto(amb.archivio(), 3), 1);
    QCOMPARE(emettiBiglietto(amb.archivio(), 3), 2);
    QCOMPARE(emettiBiglietto(amb.archivio(), 10), 1);
    QCOMPARE(emettiBiglietto(amb.archivio(), 11), 1);
    for (int n = 1; n <= 11; ++n) {
        const int atteso = n == 3 ? 2 : (n == 10 || n == 11) ? 1 : 0;
        QCOMPARE(
            interroga(totem, QStringLiteral("SELECT P%1 FROM Numerazione WHERE rowid = 1").arg(n))
                .toInt(),
            atteso);
    }
    // The ticket of the shared sequence writes its waiting count: P11 1, Nr4All.txt 0.
    QCOMPARE(interroga(totem, "SELECT P11Q FROM Numerazione WHERE rowid = 1").toInt(), 1);
    QCOMPARE(interroga(totem, "SELECT P3 FROM Numerazione WHERE rowid = 2").toInt(), 100);
    QCOMPARE(interroga(totem, "SELECT P11 FROM Numerazione WHERE rowid = 2").toInt(), 100);
    // A Null counter counts as 0.
    esegui(totem, "UPDATE Numerazione SET P5 = NULL WHERE rowid = 1");
    QCOMPARE(emettiBiglietto(amb.archivio(), 5), 1);
    QCOMPARE(interroga(totem, "PRAGMA journal_mode").toString(), QStringLiteral("delete"));
}

void TestStrumento::bigliettoErrori() {
    AmbienteProva amb;
    const QString totem = amb.file(nomi::FileTotem);
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 0); }), Err::CampoNonTrovato);
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 12); }), Err::CampoNonTrovato);
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.cartella() + "/manca", 1); }),
             Err::PercorsoNonValido);

    // A counter at the top of 32 bits is refused and left as it is.
    esegui(totem, "UPDATE Numerazione SET P2 = 2147483647");
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 2); }), Err::Overflow);
    QCOMPARE(interroga(totem, "SELECT P2 FROM Numerazione").toLongLong(), 2147483647LL);
    esegui(totem, "UPDATE Numerazione SET P4 = 'abc'");
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 4); }), Err::TipoNonCorrispondente);
    QCOMPARE(interroga(totem, "SELECT P4 FROM Numerazione").toString(), QString("abc"));

    esegui(totem, "CREATE TABLE vecchia AS SELECT P1, P2 FROM Numerazione");
    esegui(totem, "ALTER TABLE Numerazione DROP COLUMN P7");
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 7); }), Err::CampoNonTrovato);
    esegui(totem, "DELETE FROM Numerazione");
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 1); }), Err::NessunRecordCorrente);
    QCOMPARE(righe(totem, nomi::TabNumerazione), 0);
    esegui(totem, "DROP TABLE Numerazione");
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 1); }), Err::TabellaNonTrovata);

    // Not a database; a missing database is never created.
    QVERIFY(QFile::remove(totem));
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 1); }), Err::DatabaseNonTrovato);
    QVERIFY(!QFile::exists(totem));
    {
        QFile f(totem);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 1); }),
             Err::FormatoNonRiconosciuto);
}

void TestStrumento::bigliettoRigaBloccata() {
    AmbienteProva amb;
    const QString totem = amb.file(nomi::FileTotem);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "blocco");
        db.setDatabaseName(totem);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("BEGIN IMMEDIATE"));
        QVERIFY(q.exec("UPDATE Numerazione SET P1 = 50"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(numeroErrore([&] { emettiBiglietto(amb.archivio(), 1); }), Err::RecordBloccato);
        QVERIFY2(t.elapsed() >= 3000, "short contention must be waited out");
        QVERIFY(q.exec("ROLLBACK"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("blocco");
    QCOMPARE(emettiBiglietto(amb.archivio(), 1), 1);
}

void TestStrumento::bigliettiContemporanei() {
    // Several kiosks at once: every ticket number is issued exactly once.
    AmbienteProva amb;
    constexpr int Processi = 8;
    std::vector<std::unique_ptr<QProcess>> kiosk;
    for (int i = 0; i < Processi; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(cartellaBuild() + QStringLiteral("/qvr-archivio"),
                 {QStringLiteral("biglietto"), amb.archivio(), QStringLiteral("singola")});
        kiosk.push_back(std::move(p));
    }
    QList<int> numeri;
    for (auto& p : kiosk) {
        QVERIFY(p->waitForFinished(60000));
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        numeri << p->readAllStandardOutput().trimmed().toInt();
    }
    std::sort(numeri.begin(), numeri.end());
    QList<int> attesi;
    for (int n = 1; n <= Processi; ++n)
        attesi << n;
    QCOMPARE(numeri, attesi);
    QCOMPARE(interroga(amb.file(nomi::FileTotem), "SELECT P11 FROM Numerazione").toInt(), Processi);
}

// The new day checks everything before it changes anything: a counter file that cannot be
// written and any fault of the rows refuse it with the archive as it was; a missing counter file
// is created at 0. Whatever the case, running it again after the fault is gone completes it.
void TestStrumento::nuovaGiornataControllaPrima_data() {
    QTest::addColumn<QString>("guasto");
    QTest::addColumn<int>("errore"); // 0: the reset completes
    QTest::newRow("Nr4All.txt mancante") << "mancante" << 0;
    QTest::newRow("FIFO") << "fifo" << Err::AccessoNegato;
    QTest::newRow("collegamento simbolico") << "collegamento" << Err::AccessoNegato;
    QTest::newRow("cartella") << "cartella" << Err::AccessoNegato;
    QTest::newRow("riga del display mancante") << "riga" << Err::NessunRecordCorrente;
    QTest::newRow("campo del totem mancante") << "campo" << Err::CampoNonTrovato;
}

void TestStrumento::nuovaGiornataControllaPrima() {
    QFETCH(QString, guasto);
    QFETCH(int, errore);
    AmbienteProva amb;
    const QString totem = amb.file(nomi::FileTotem);
    const QString qvrb = amb.file(nomi::FileQVRB);
    const QString contatore = amb.file(nomi::FileContatore);
    const QString altro = amb.cartella() + "/altro.txt";
    esegui(totem, "UPDATE Numerazione SET P3 = 5, P11 = 7, P11Q = 2");
    esegui(qvrb, "UPDATE NumeriCode2 SET NumeroA1 = 9, StatoN1 = 3, F1 = 'T'");
    scriviFile(altro, "41\r\n");
    QVERIFY(QFile::remove(contatore));
    if (guasto == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(contatore).constData(), 0644), 0);
    else if (guasto == "collegamento")
        QVERIFY(QFile::link(altro, contatore));
    else if (guasto == "cartella")
        QVERIFY(QDir().mkdir(contatore));
    else if (guasto == "riga")
        esegui(qvrb, "DELETE FROM NumeriCode7");
    else if (guasto == "campo")
        esegui(totem, "ALTER TABLE Numerazione DROP COLUMN P11Q");
    else
        QCOMPARE(guasto, QString("mancante"));
    const auto stato = [&] {
        return interroga(totem, "SELECT P3 || ',' || P11 FROM Numerazione").toString() + ";" +
               interroga(qvrb, "SELECT NumeroA1 || ',' || StatoN1 || F1 FROM NumeriCode2")
                   .toString();
    };
    QCOMPARE(stato(), QString("5,7;9,3T"));

    QStringList passi;
    QString dettaglio;
    const int n = numeroErrore(
        [&] { giornata::nuovaGiornata(amb.archivio(), [&](const QString& p) { passi << p; }); },
        &dettaglio);
    QVERIFY2(n == errore, qPrintable(QString::number(n) + " " + dettaglio));
    if (errore != 0) {
        QVERIFY(passi.isEmpty());
        QCOMPARE(stato(), QString("5,7;9,3T"));
        QCOMPARE(contenuto(altro), QByteArray("41\r\n"));
        QCOMPARE(QFileInfo(contatore).isSymLink(), guasto == "collegamento");
        QVERIFY(guasto != "fifo" || QFileInfo(contatore).isFile() == false);
        // The fault mended (the file away, the row back), the same reset completes.
        if (guasto == "riga")
            esegui(qvrb, "INSERT INTO NumeriCode7 (NumeroA1, StatoN1, F1) VALUES (4, 3, 'T')");
        else if (guasto == "campo")
            esegui(totem, "ALTER TABLE Numerazione ADD COLUMN P11Q DOUBLE");
        else if (guasto == "cartella")
            QVERIFY(QDir().rmdir(contatore));
        else
            QVERIFY(QFile::remove(contatore));
    }
    // Twice: each step is safe to repeat, and the counter created the first time is rewritten.
    for (int volta = 0; volta < 2; ++volta) {
        passi.clear();
        giornata::nuovaGiornata(amb.archivio(), [&](const QString& p) { passi << p; });
        QCOMPARE(passi.size(), 3);
        QCOMPARE(stato(), QString("0,0;0,1F"));
        QCOMPARE(contenuto(contatore), QByteArray("0\r\n"));
        QCOMPARE(interroga(totem, "SELECT P11Q FROM Numerazione").toDouble(), 0.0);
        QCOMPARE(interroga(qvrb, "SELECT NumeroA1 FROM NumeriCode7").toInt(), 0);
    }
    QCOMPARE(contenuto(altro), QByteArray("41\r\n"));
}

void TestStrumento::strumentoAiutoEUso() {
    QTemporaryDir lavoro;
    const Esito aiuto = strumento({"--help"});
    QCOMPARE(aiuto.codice, 0);
    QVERIFY(aiuto.uscita.startsWith("Uso: qvr-archivio"));
    for (const char* parola :
         {"crea <cartella>", "stato <cartella>", "biglietto", "percorsi", "--singola", "--modo",
          "--dopo99-singola", "--dopo99-standard", "--totem", "--sovrascrivi"})
        QVERIFY2(aiuto.uscita.contains(QString::fromUtf8(parola)), parola);

    for (const QStringList& sbagliati :
         {QStringList{}, QStringList{"boh"}, QStringList{"crea"}, QStringList{"--nonesiste"},
          QStringList{"crea", "x", "--singola", "11"}, QStringList{"crea", "x", "--modo", "SG"},
          QStringList{"biglietto", "x", "0"}, QStringList{"biglietto", "x", "tutte"},
          QStringList{"stato", "x", "--totem"}, QStringList{"percorsi", "x", "011"},
          QStringList{"stato", "x", "--sovrascrivi"}, QStringList{"copia", "x", "y", "--totem"},
          QStringList{"copia", "x", "x"}, QStringList{"copia", "x"}}) {
        const Esito e = strumento(sbagliati, lavoro.path());
        QVERIFY2(e.codice == 2, qPrintable(sbagliati.join(' ') + " -> " + e.errori));
        QVERIFY(e.errori.contains("qvr-archivio --help"));
        QVERIFY(e.uscita.isEmpty());
    }
    // A refused command line creates nothing.
    QVERIFY(QDir(lavoro.path()).isEmpty());
}

void TestStrumento::strumentoCreaEBiglietto() {
    QTemporaryDir dir;
    const QString arch = dir.filePath("archivio");
    Esito e = strumento(
        {"crea", arch, "--singola", "1,3", "--modo", "10=SG", "--dopo99-singola", "--totem"});
    QVERIFY2(e.codice == 0, qPrintable(e.errori));
    QVERIFY(e.uscita.contains("Archivio creato in " + arch));
    QVERIFY(e.uscita.contains("Numerazione singola: 1, 3, 10"));
    const QString qvr = arch + "/" + nomi::FileQVR;
    QCOMPARE(interroga(qvr, "SELECT Posto1SS || Posto2SS || Posto3SS || Posto10SS FROM "
                            "PostazioneUtente")
                 .toString(),
             QString("SGSTSGSG"));
    QCOMPARE(interroga(qvr, "SELECT NovantanoveSingle FROM Configurazione").toInt(), -1);
    QCOMPARE(interroga(qvr, "SELECT NovantanoveStandard FROM Configurazione").toInt(), 0);

    // Refused without --sovrascrivi, nothing changes.
    esegui(qvr, "UPDATE Configurazione SET NovantanoveStandard = -1");
    e = strumento({"crea", arch});
    QCOMPARE(e.codice, 1);
    QVERIFY2(e.errori.startsWith("Errore 75: "), qPrintable(e.errori));
    QCOMPARE(interroga(qvr, "SELECT NovantanoveStandard FROM Configurazione").toInt(), -1);
    e = strumento({"crea", arch, "--sovrascrivi"});
    QVERIFY2(e.codice == 0, qPrintable(e.errori));
    QCOMPARE(interroga(qvr, "SELECT NovantanoveStandard FROM Configurazione").toInt(), 0);
    QCOMPARE(interroga(qvr, "SELECT Posto1SS FROM PostazioneUtente").toString(), QString("ST"));

    e = strumento({"biglietto", arch, "3"});
    QCOMPARE(e.codice, 0);
    QCOMPARE(e.uscita, QString("1\n"));
    QCOMPARE(strumento({"biglietto", arch, "3"}).uscita, QString("2\n"));
    QCOMPARE(strumento({"biglietto", arch, "singola"}).uscita, QString("1\n"));
    QCOMPARE(strumento({"biglietto", arch, "10"}).uscita, QString("1\n"));
    const QString totem = arch + "/" + nomi::FileTotem;
    QCOMPARE(interroga(totem, "SELECT P3 FROM Numerazione").toInt(), 2);
    QCOMPARE(interroga(totem, "SELECT P11 FROM Numerazione").toInt(), 1);
    QCOMPARE(interroga(totem, "SELECT P1 FROM Numerazione").toInt(), 0);

    e = strumento({"biglietto", dir.filePath("manca"), "1"});
    QCOMPARE(e.codice, 1);
    QVERIFY2(e.errori.startsWith("Errore 3044: Percorso non valido"), qPrintable(e.errori));
    QVERIFY(!QFile::exists(dir.filePath("manca")));
}

void TestStrumento::strumentoStato() {
    QTemporaryDir dir;
    const QString arch = dir.filePath("archivio");
    QCOMPARE(strumento({"crea", arch, "--singola", "3", "--totem", "--dopo99-standard"}).codice, 0);
    QCOMPARE(strumento({"biglietto", arch, "3"}).codice, 0);
    QCOMPARE(strumento({"biglietto", arch, "singola"}).codice, 0);
    esegui(arch + "/" + nomi::FileQVRB,
           "UPDATE NumeriCode10 SET NumeroA1 = 25.0, StatoN1 = 3, F1 = 'T'");
    esegui(arch + "/" + nomi::FileQVRA, "UPDATE NumerazioneSingle3 SET NUMERO = 12, Stato = 3");
    esegui(arch + "/" + nomi::FileQVR, "UPDATE Utenti SET Nominativo = NULL WHERE id = 2");

    const Esito e = strumento({"stato", arch});
    QVERIFY2(e.codice == 0, qPrintable(e.errori));
    QVERIFY2(e.errori.isEmpty(), qPrintable(e.errori));
    QCOMPARE(riga(e.uscita, "Configurazione:"),
             QString("Configurazione: NovantanoveSingle=No, NovantanoveStandard=Sì"));
    const QString totem = riga(e.uscita, "Totem:");
    QVERIFY2(totem.startsWith("Totem: RHDSN=SI, P1=0, P2=0, P3=1,"), qPrintable(totem));
    QVERIFY2(totem.endsWith("P10=0, P11=1, P11Q=1"), qPrintable(totem));
    QCOMPARE(riga(e.uscita, "Nr4All.txt:"), QString("Nr4All.txt: 0"));

    const QString p1 = riga(e.uscita, "Postazione 1:");
    QVERIFY2(p1.contains("utente 1 (Mario Rossi)"), qPrintable(p1));
    QVERIFY2(p1.contains("Posto1SS=ST (standard)"), qPrintable(p1));
    QVERIFY2(p1.contains("NumeriCode1: NumeroA1=0 StatoN1=1 F1=F"), qPrintable(p1));
    QVERIFY2(p1.contains("NumerazioneSingle1: NUMERO=0 Stato=1"), qPrintable(p1));
    QVERIFY2(p1.endsWith("P1=0"), qPrintable(p1));
    QVERIFY2(riga(e.uscita, "Postazione 2:").contains("utente 2 (senza nome)"),
             qPrintable(riga(e.uscita, "Postazione 2:")));
    const QString p3 = riga(e.uscita, "Postazione 3:");
    QVERIFY2(p3.contains("Posto3SS=SG (singola)"), qPrintable(p3));
    QVERIFY2(p3.contains("NumerazioneSingle3: NUMERO=12 Stato=3"), qPrintable(p3));
    QVERIFY2(p3.endsWith("P3=1"), qPrintable(p3));
    const QString p10 = riga(e.uscita, "Postazione 10:");
    QVERIFY2(p10.contains("utente 10 ("), qPrintable(p10));
    QVERIFY2(p10.contains("NumeriCode10: NumeroA1=25 StatoN1=3 F1=T"), qPrintable(p10));
}

void TestStrumento::strumentoStatoArchivioDanneggiato() {
    QTemporaryDir dir;
    const QString arch = dir.filePath("archivio");
    QCOMPARE(strumento({"crea", arch}).codice, 0);
    esegui(arch + "/" + nomi::FileQVRB, "DROP TABLE NumeriCode4");
    QVERIFY(QFile::remove(arch + "/" + nomi::FileContatore));

    const Esito e = strumento({"stato", arch});
    QCOMPARE(e.codice, 1);
    QVERIFY2(e.errori.contains("Errore 3078: "), qPrintable(e.errori));
    QVERIFY2(e.errori.contains("Errore 53: "), qPrintable(e.errori));
    QCOMPARE(riga(e.uscita, "Nr4All.txt:"), QString("Nr4All.txt: ?"));
    QVERIFY2(riga(e.uscita, "Postazione 4:").contains("NumeriCode4: NumeroA1=? StatoN1=? F1=?"),
             qPrintable(riga(e.uscita, "Postazione 4:")));
    // The rest is still shown.
    QVERIFY(riga(e.uscita, "Postazione 5:").contains("NumeriCode5: NumeroA1=0 StatoN1=1 F1=F"));
    // Showing the state never creates what is missing.
    QVERIFY(!QFile::exists(arch + "/" + nomi::FileContatore));

    const Esito vuota = strumento({"stato", dir.filePath("manca")});
    QCOMPARE(vuota.codice, 1);
    QVERIFY2(vuota.errori.contains("Errore 3044: "), qPrintable(vuota.errori));
    QVERIFY(!QFile::exists(dir.filePath("manca")));
}

void TestStrumento::strumentoPercorsi() {
    QTemporaryDir lavoro;
    const QString arch = QStringLiteral("/srv/code, sede/archivio");
    Esito e = strumento({"percorsi", arch, "10"}, lavoro.path());
    QVERIFY2(e.codice == 0, qPrintable(e.errori));
    QCOMPARE(contenuto(lavoro.filePath("percorsi.txt")),
             QByteArray("\"/srv/code, sede/archivio\",10\r\n"));
    e = strumento({"percorsi", "\\\\server\\qvr", "0"}, lavoro.path());
    QCOMPARE(e.codice, 0);
    QCOMPARE(contenuto(lavoro.filePath("percorsi.txt")), QByteArray("\"\\\\server\\qvr\",0\r\n"));
    // Only the owner may read it: it may hold a server's password. An older file readable by all
    // is tightened too.
    const auto soloProprietario = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadUser | QFileDevice::WriteUser;
    QCOMPARE(QFile::permissions(lavoro.filePath("percorsi.txt")), soloProprietario);
    QVERIFY(QFile::setPermissions(lavoro.filePath("percorsi.txt"), soloProprietario |
                                                                       QFileDevice::ReadGroup |
                                                                       QFileDevice::ReadOther));
    const QString uri = QStringLiteral("postgresql://qvr:segreta@127.0.0.1:1/uff?password=segreta");
    e = strumento({"percorsi", uri, "2"}, lavoro.path());
    QVERIFY2(e.codice == 0, qPrintable(e.errori));
    QCOMPARE(contenuto(lavoro.filePath("percorsi.txt")), ("\"" + uri + "\",2\r\n").toUtf8());
    QCOMPARE(QFile::permissions(lavoro.filePath("percorsi.txt")), soloProprietario);
    QVERIFY2(!e.uscita.contains("segreta"), qPrintable(e.uscita));
    QVERIFY2(e.uscita.contains("qvr:***@127.0.0.1:1/uff?password=***"), qPrintable(e.uscita));

    // The state of an archive on a server that does not answer, in any case of the scheme: every
    // line printed names it without the password.
    for (const QString& indirizzo : {uri, QString(uri).replace("postgresql", "PostgreSQL")}) {
        e = strumento({"stato", indirizzo}, lavoro.path());
        QCOMPARE(e.codice, 1);
        QVERIFY2(e.errori.contains("Errore 3044"), qPrintable(e.errori));
        QVERIFY2(!(e.uscita + e.errori).contains("segreta"), qPrintable(e.uscita + e.errori));
    }
}

QTEST_GUILESS_MAIN(TestStrumento)
#include "test_strumento.moc"
