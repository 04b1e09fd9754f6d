// The board without a screen: the model turning records into calls, the announcement queue,
// the read-only reader, the watch's banner and recovery, the settings file. The archives are
// made by the shared test support, on either engine (QVR_MOTORE=server puts them on the test
// server); a case about files alone is skipped there, saying why.
#include "supporto.h"

#include "archive/crea_archivio.h"
#include "archive/cursore.h"
#include "archive/errori.h"
#include "archive/lettore.h"
#include "archive/nomi.h"
#include "archive/percorsi_archivio.h"
#include "tabellone/impostazioni.h"
#include "tabellone/modello.h"
#include "tabellone/sorvegliante.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvr;
using namespace qvr::tabellone;
using qvr::test::scriviDisplay;

using Records = QList<QPair<int, int>>;

namespace {
QStringList elenco(const QString& cartella) {
    return QDir(cartella).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A reader whose polls stall while the test holds them: a share or a server that stops
// answering.
class LettoreBloccato : public LettoreArchivio {
public:
    using LettoreArchivio::LettoreArchivio;
    ImprontaFile impronta(const QString& nomeFile) const override {
        if (bloccato.loadAcquire()) {
            fermi.release();
            via.acquire();
        }
        return LettoreArchivio::impronta(nomeFile);
    }
    void sblocca() {
        bloccato.storeRelease(0);
        via.release(100);
    }
    QAtomicInt bloccato{1};
    mutable QSemaphore fermi;
    mutable QSemaphore via;
};

// A reader that counts the change marks it reads, each after `ritardo` ms: a network share's
// round trip.
class LettoreLento : public LettoreArchivio {
public:
    LettoreLento(const QString& cartella, int ritardo)
        : LettoreArchivio(cartella), m_ritardo(ritardo) {}
    ImprontaFile impronta(const QString& nomeFile) const override {
        if (m_ritardo > 0)
            QThread::msleep(static_cast<unsigned long>(m_ritardo));
        ++letture;
        return LettoreArchivio::impronta(nomeFile);
    }
    mutable QAtomicInt letture{0};

private:
    int m_ritardo;
};
} // namespace

class TestTabelloneModello : public QObject {
    Q_OBJECT
private slots:
    void chiamateStandard_data();
    void chiamateStandard();
    void singolaECambioModo();
    void codaAnnunci();
    void lettoreSolaLettura();
    void lettoreErrori_data();
    void lettoreErrori();
    void bannerERipresa();
    void fifoAlPostoDelDatabase();
    void guastoDiUnaPostazione_data();
    void guastoDiUnaPostazione();
    void ordineNellaStessaLettura();
    void archivioCheNonRisponde();
    void cadenza_data();
    void cadenza();
    void impostazioni();
};

// Sequences of display records of station 1 and the calls they must give.
void TestTabelloneModello::chiamateStandard_data() {
    QTest::addColumn<Records>("records"); // (number, state), first is the start
    QTest::addColumn<QList<int>>("chiamate");
    using R = Records;
    QTest::newRow("avvio non annuncia") << R{{5, 3}} << QList<int>{};
    QTest::newRow("numeri nuovi") << R{{5, 3}, {6, 3}, {7, 3}} << QList<int>{6, 7};
    QTest::newRow("stesso numero non ripete") << R{{5, 3}, {6, 3}, {6, 3}} << QList<int>{6};
    QTest::newRow("attesa non e' chiamata") << R{{5, 3}, {5, 2}} << QList<int>{};
    QTest::newRow("richiamo dopo l'attesa") << R{{5, 3}, {5, 2}, {5, 3}} << QList<int>{5};
    QTest::newRow("azzeramento e ripartenza") << R{{5, 3}, {0, 1}, {1, 3}} << QList<int>{1};
    QTest::newRow("numero impostato non e' chiamata")
        << R{{5, 3}, {20, 1}, {21, 3}} << QList<int>{21};
    QTest::newRow("precedente") << R{{5, 3}, {4, 3}} << QList<int>{4};
}

void TestTabelloneModello::chiamateStandard() {
    QFETCH(Records, records);
    QFETCH(QList<int>, chiamate);
    ModelloTabellone m({1, 2});
    m.aggiornaAssegnazioni(Assegnazioni{});
    QList<int> trovate;
    for (const auto& [numero, stato] : records) {
        RecordsDisplay d;
        d[0].numero = numero;
        d[0].stato = stato;
        d[2].numero = numero + 100; // station 3 is not shown
        d[2].stato = 3;
        for (const Chiamata& c : m.aggiornaDisplay(d)) {
            QCOMPARE(c.postazione, 1);
            trovate << c.numero;
        }
    }
    QCOMPARE(trovate, chiamate);
    QCOMPARE(m.tessere().size(), 2);
    const auto [numero, stato] = records.last();
    const StatoTessera atteso = numero == 0 || stato == 1 ? StatoTessera::Assente
                                : stato == 2              ? StatoTessera::Attesa
                                                          : StatoTessera::InCorso;
    QCOMPARE(m.tessere()[0].stato, atteso);
}

void TestTabelloneModello::singolaECambioModo() {
    ModelloTabellone m({1, 2}, true);
    Assegnazioni a;
    a[1].singola = true;
    a[1].nominativo = QStringLiteral("Rossi");
    m.aggiornaAssegnazioni(a);
    RecordsDisplay d;
    RecordsSingoli s;
    QVERIFY(m.aggiornaDisplay(d).isEmpty());
    QVERIFY(m.aggiornaSingoli(s).isEmpty());
    s[1].numero = 12;
    s[0].numero = 99; // station 1 is in standard numbering: its single record does not count
    auto c = m.aggiornaSingoli(s);
    QCOMPARE(c.size(), 1);
    QCOMPARE(c[0].postazione, 2);
    QCOMPARE(c[0].numero, 12);
    QCOMPARE(c[0].nominativo, QStringLiteral("Rossi"));
    d[1].numero = 30;
    d[1].stato = 3; // station 2's display record is ignored in single mode
    QVERIFY(m.aggiornaDisplay(d).isEmpty());
    // Station 2 back to standard: its display record as it stands is no call...
    a[1].singola = false;
    m.aggiornaAssegnazioni(a);
    QVERIFY(m.aggiornaDisplay(d).isEmpty());
    QCOMPARE(m.tessere()[1].numero, 30);
    // ...the next number is.
    d[1].numero = 31;
    QCOMPARE(m.aggiornaDisplay(d).size(), 1);
    QCOMPARE(m.ultime().front().numero, 31);
    QCOMPARE(m.ultime().size(), size_t(2));
}

void TestTabelloneModello::codaAnnunci() {
    CodaAnnunci q;
    q.accoda(1, 5);
    q.accoda(2, 8);
    q.accoda(1, 6); // superseded before its turn: spoken once, latest number, first place
    q.accoda(3, 1);
    QCOMPARE(q.dimensione(), 3);
    QList<QPair<int, int>> detti;
    while (auto a = q.prossimo())
        detti << qMakePair(a->postazione, int(a->numero));
    QCOMPARE(detti, (QList<QPair<int, int>>{{1, 6}, {2, 8}, {3, 1}}));
    q.accoda(1, 7); // after it was spoken, a new call is a new announcement
    QCOMPARE(q.prossimo()->numero, 7);
    QVERIFY(q.vuota());
    QCOMPARE(testoAnnuncio(3, 57), QStringLiteral("Numero 57, postazione 3"));
}

void TestTabelloneModello::lettoreSolaLettura() {
    OpzioniArchivio o;
    o.modi[3] = QStringLiteral("SG");
    test::AmbienteProva amb(o);
    const QString cartella = amb.archivio();
    const QString contatore = amb.file(nomi::FileContatore);
    QVERIFY(test::rimuoviFileArchivio(contatore)); // the board must not need, open or create it
    const QStringList prima = elenco(cartella);
    LettoreArchivio l(cartella);
    const ImprontaFile i0 = l.impronta(nomi::FileQVRB);
    const ImprontaFile singoli = l.impronta(nomi::FileQVRA);
    l.leggiDisplay();
    const Assegnazioni a = l.leggiAssegnazioni(true);
    QVERIFY(a[3].singola);
    QVERIFY(!a[0].singola);
    QCOMPARE(a[1].nominativo, QStringLiteral("Giulia Bianchi"));
    QCOMPARE(l.leggiSingoli()[9].stato, nomi::StatoAssente);
    QCOMPARE(l.impronta(nomi::FileQVRB), i0); // reads change nothing
    scriviDisplay(cartella, 10, 77, 3);
    QVERIFY(l.impronta(nomi::FileQVRB) != i0);
    QCOMPARE(l.impronta(nomi::FileQVRA), singoli); // only the database written moves
    const RecordsDisplay d = l.leggiDisplay();
    QCOMPARE(d[9].numero, 77);
    QCOMPARE(d[9].stato, 3);
    QCOMPARE(d[9].flag, QStringLiteral("F"));
    QCOMPARE(d[0].numero, 0);
    QCOMPARE(test::contatoreGrezzo(contatore), QByteArray("<mancante>"));
    if (test::suiteSulServer())
        return;
    QCOMPARE(elenco(cartella), prima);
    // A read-only folder and files are read the same.
    for (const QString& f : prima)
        QFile::setPermissions(QDir(cartella).filePath(f), QFile::ReadOwner);
    QCOMPARE(l.leggiDisplay()[9].numero, 77);
}

void TestTabelloneModello::lettoreErrori_data() {
    QTest::addColumn<QString>("sql");  // run on QVRB.mdb first; "rimuovi" removes the database
    QTest::addColumn<QString>("file"); // the database whose change mark is read
    QTest::addColumn<int>("errore");
    const QString qvrb = nomi::FileQVRB;
    QTest::newRow("file mancante") << "rimuovi" << qvrb << Err::DatabaseNonTrovato;
    QTest::newRow("file che non e' dell'archivio")
        << QString() << QStringLiteral("Altro.mdb") << Err::DatabaseNonTrovato;
    QTest::newRow("tabella mancante") << "DROP TABLE NumeriCode7" << qvrb << Err::TabellaNonTrovata;
    QTest::newRow("tabella vuota")
        << "DELETE FROM NumeriCode7" << qvrb << Err::NessunRecordCorrente;
    QTest::newRow("campo mancante")
        << "ALTER TABLE NumeriCode7 DROP COLUMN StatoN1" << qvrb << Err::CampoNonTrovato;
    QTest::newRow("non un database") << "garbage" << qvrb << Err::FormatoNonRiconosciuto;
}

void TestTabelloneModello::lettoreErrori() {
    QFETCH(QString, sql);
    QFETCH(QString, file);
    QFETCH(int, errore);
    if (sql == QLatin1String("garbage"))
        QVR_SOLO_CARTELLE("un file che non e' un database");
    test::AmbienteProva amb;
    const QString qvrb = amb.file(nomi::FileQVRB);
    if (sql == QLatin1String("rimuovi"))
        QVERIFY(test::rimuoviFileArchivio(qvrb));
    else if (sql == QLatin1String("garbage"))
        test::scriviFile(qvrb, QByteArray(4096, 'x'));
    else if (!sql.isEmpty())
        test::esegui(qvrb, sql);
    LettoreArchivio l(amb.archivio());
    int numero = 0;
    try {
        l.impronta(file);
        l.leggiDisplay();
    } catch (const ErroreQvr& e) {
        numero = e.numero();
        QVERIFY(!e.descrizione().isEmpty());
    }
    QCOMPARE(numero, errore);
    if (sql == QLatin1String("rimuovi")) // never created
        QCOMPARE(test::numeroErrore([&] { l.impronta(nomi::FileQVRB); }), errore);
}

// The archive goes away (the share's folder, or the server's display database) and comes back.
void TestTabelloneModello::bannerERipresa() {
    test::AmbienteProva amb;
    const QString cartella = amb.archivio();
    const bool server = test::suiteSulServer();
    const QString via = cartella + QStringLiteral("-via");
    const auto sposta = [&](bool avanti) {
        if (server)
            test::esegui(amb.file(nomi::FileQVR), avanti ? "ALTER SCHEMA qvrb RENAME TO qvrb_via"
                                                         : "ALTER SCHEMA qvrb_via RENAME TO qvrb");
        else
            QVERIFY(avanti ? QDir().rename(cartella, via) : QDir().rename(via, cartella));
    };
    ModelloTabellone m;
    Sorvegliante s(cartella, &m);
    QSignalSpy chiamate(&s, &Sorvegliante::chiamate);
    QSignalSpy errori(&s, &Sorvegliante::errore);
    QSignalSpy ripresi(&s, &Sorvegliante::ripristinato);
    s.controlla();
    scriviDisplay(cartella, 2, 10, 3);
    s.controlla();
    QCOMPARE(chiamate.size(), 1);
    // The archive goes away: banner, last state kept.
    sposta(true);
    s.controlla();
    QVERIFY(s.inErrore());
    QCOMPARE(errori.size(), 1);
    QCOMPARE(errori[0][0].toInt(), server ? Err::DatabaseNonTrovato : Err::PercorsoNonValido);
    QCOMPARE(m.tessere()[1].numero, 10);
    // Calls made while it was away: the board resumes from the state it finds.
    sposta(false);
    scriviDisplay(cartella, 2, 11, 3);
    s.controlla();
    QVERIFY(!s.inErrore());
    QCOMPARE(ripresi.size(), 1);
    QCOMPARE(chiamate.size(), 2);
    QCOMPARE(m.ultime().front().numero, 11);
}

// A database replaced by a FIFO: the poll never waits on it, the banner names the file, and the
// board recovers when the database is back.
void TestTabelloneModello::fifoAlPostoDelDatabase() {
    QVR_SOLO_CARTELLE("una FIFO al posto del file del database");
    QTemporaryDir dir;
    creaArchivio(dir.path());
    const QString qvrb = QDir(dir.path()).filePath(nomi::FileQVRB);
    const QString copia = qvrb + QStringLiteral(".vero");
    QVERIFY(QFile::rename(qvrb, copia));
    QCOMPARE(::mkfifo(QFile::encodeName(qvrb).constData(), 0644), 0);
    LettoreArchivio l(dir.path());
    auto esito = std::async(std::launch::async, [&] {
        try {
            l.impronta(nomi::FileQVRB);
        } catch (const ErroreQvr& e) {
            return e.numero();
        }
        return 0;
    });
    if (esito.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // Still waiting for a writer: give it one, so that the test ends.
        const int fd = ::open(QFile::encodeName(qvrb).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        esito.wait();
        QFAIL("the change mark waits on a FIFO");
    }
    QCOMPARE(esito.get(), Err::FormatoNonRiconosciuto);

    ModelloTabellone m;
    Sorvegliante s(dir.path(), &m);
    QSignalSpy errori(&s, &Sorvegliante::errore);
    QSignalSpy ripresi(&s, &Sorvegliante::ripristinato);
    s.controlla();
    QVERIFY(s.inErrore());
    QCOMPARE(errori.size(), 1);
    QCOMPARE(errori[0][0].toInt(), Err::FormatoNonRiconosciuto);
    QVERIFY2(errori[0][1].toString().contains(nomi::FileQVRB), qPrintable(errori[0][1].toString()));
    QVERIFY(QFile::remove(qvrb));
    QVERIFY(QFile::rename(copia, qvrb));
    scriviDisplay(dir.path(), 6, 21, 3);
    s.controlla();
    QVERIFY(!s.inErrore());
    QCOMPARE(ripresi.size(), 1);
    QCOMPARE(m.tessere()[5].numero, 21);
}

// A value of the wrong type or out of range in one station's record: that station's tile shows
// the error, the others go on, and its own calls resume once the record is sound again.
void TestTabelloneModello::guastoDiUnaPostazione_data() {
    QTest::addColumn<bool>("singola");   // station 3 in single numbering (QVRA.mdb)
    QTest::addColumn<QString>("valore"); // SQL set on station 3's record
    QTest::addColumn<int>("errore");     // the values of a type of their own: folder archives only
    const QString a = QStringLiteral("NumeroA1 = "), n = QStringLiteral("NUMERO = ");
    QTest::newRow("testo") << false << a + "'abc'" << Err::TipoNonCorrispondente;
    QTest::newRow("testo vuoto") << false << a + "''" << Err::TipoNonCorrispondente;
    QTest::newRow("blob") << false << a + "X'00FF10'" << Err::TipoNonCorrispondente;
    QTest::newRow("oltre 32 bit") << false << a + "3000000000" << Err::Overflow;
    QTest::newRow("virgola fuori campo") << false << a + "-1e12" << Err::Overflow;
    QTest::newRow("stato testo") << false << QStringLiteral("StatoN1 = 'x'")
                                 << Err::TipoNonCorrispondente;
    QTest::newRow("stato oltre 16 bit")
        << false << QStringLiteral("StatoN1 = 70000") << Err::Overflow;
    QTest::newRow("singola testo") << true << n + "'abc'" << Err::TipoNonCorrispondente;
    QTest::newRow("singola oltre 32 bit") << true << n + "-3000000000" << Err::Overflow;
}

void TestTabelloneModello::guastoDiUnaPostazione() {
    QFETCH(bool, singola);
    QFETCH(QString, valore);
    QFETCH(int, errore);
    if (errore == Err::TipoNonCorrispondente)
        QVR_SOLO_CARTELLE("il server tiene solo numeri in un campo numerico");
    OpzioniArchivio o;
    if (singola)
        o.modi[2] = QStringLiteral("SG");
    test::AmbienteProva amb(o);
    const QString cartella = amb.archivio();
    const QString db = amb.file(singola ? nomi::FileQVRA : nomi::FileQVRB);
    const QString tabella = singola ? nomi::tabNumerazioneSingle(3) : nomi::tabNumeriCode(3);
    test::esegui(db, QStringLiteral("UPDATE %1 SET %2 = 7, %3 = 3")
                         .arg(tabella, singola ? nomi::CampoNUMERO : nomi::CampoNumeroA1,
                              singola ? nomi::CampoStato : nomi::CampoStatoN1));
    ModelloTabellone m;
    Sorvegliante s(cartella, &m);
    QSignalSpy chiamate(&s, &Sorvegliante::chiamate);
    QSignalSpy errori(&s, &Sorvegliante::errore);
    s.controlla();
    test::esegui(db, QStringLiteral("UPDATE %1 SET %2").arg(tabella, valore));
    scriviDisplay(cartella, 5, 42, 3);
    s.controlla();
    // Station 5's call is shown; station 3's tile alone is at fault, with the error's number.
    QVERIFY(!s.inErrore());
    QCOMPARE(errori.size(), 0);
    QCOMPARE(chiamate.size(), 1);
    QCOMPARE(m.ultime().front().postazione, 5);
    QCOMPARE(m.tessere()[4].numero, 42);
    QCOMPARE(m.tessere()[4].guasto.numero, 0);
    QCOMPARE(m.tessere()[2].guasto.numero, errore);
    QVERIFY2(m.tessere()[2].guasto.testo.contains(tabella),
             qPrintable(m.tessere()[2].guasto.testo));
    // The record put back as it was is no call; the next number is.
    const QString campoNumero = singola ? nomi::CampoNUMERO : nomi::CampoNumeroA1;
    const QString campoStato = singola ? nomi::CampoStato : nomi::CampoStatoN1;
    test::esegui(
        db, QStringLiteral("UPDATE %1 SET %2 = 7, %3 = 3").arg(tabella, campoNumero, campoStato));
    s.controlla();
    QCOMPARE(chiamate.size(), 1);
    QCOMPARE(m.tessere()[2].guasto.numero, 0);
    QCOMPARE(m.tessere()[2].numero, 7);
    test::esegui(db, QStringLiteral("UPDATE %1 SET %2 = 8").arg(tabella, campoNumero));
    s.controlla();
    QCOMPARE(chiamate.size(), 2);
    QCOMPARE(m.ultime().front().postazione, 3);
    QCOMPARE(m.ultime().front().numero, 8);
}

// Calls found in one poll: the station shown least recently comes last and takes the "last
// call" panel; standard and single stations in one order.
void TestTabelloneModello::ordineNellaStessaLettura() {
    ModelloTabellone m;
    Assegnazioni a;
    a[8].singola = true; // station 9
    RecordsDisplay d;
    RecordsSingoli s;
    m.aggiorna(a, d, s);
    auto postazioni = [](const QVector<Chiamata>& c) {
        QList<int> p;
        for (const Chiamata& x : c)
            p << x.postazione;
        return p;
    };
    // None shown yet: station order.
    d[1] = {5, 3, QStringLiteral("F"), {}};
    d[6] = {9, 3, QStringLiteral("F"), {}};
    QCOMPARE(postazioni(m.aggiorna(std::nullopt, d, std::nullopt)), (QList<int>{2, 7}));
    QCOMPARE(m.ultime().front().postazione, 7);
    // Both again, with station 9 (single numbering, never shown): 9 has waited longest, 2
    // longer than 7.
    d[1].numero = 6;
    d[6].numero = 10;
    s[8].numero = 1;
    QCOMPARE(postazioni(m.aggiorna(std::nullopt, d, s)), (QList<int>{7, 2, 9}));
    QCOMPARE(m.ultime().front().postazione, 9);
    d[1].numero = 7;
    d[6].numero = 11;
    s[8].numero = 2;
    QCOMPARE(postazioni(m.aggiorna(std::nullopt, d, s)), (QList<int>{9, 2, 7}));
    QCOMPARE(m.ultime().front().postazione, 7);
    QCOMPARE(m.ultime().front().numero, 11);
}

// A poll that stalls (a share or a server that stops answering): the window's thread goes on
// with its events, the banner comes within about a second, and the board recovers by itself.
void TestTabelloneModello::archivioCheNonRisponde() {
    test::AmbienteProva amb;
    ModelloTabellone m;
    auto lettore = std::make_unique<LettoreBloccato>(amb.archivio());
    LettoreBloccato* l = lettore.get();
    l->bloccato.storeRelease(0);
    Sorvegliante s(std::move(lettore), &m);
    const auto libera = qScopeGuard([l] { l->sblocca(); }); // before the watch ends, always
    QSignalSpy errori(&s, &Sorvegliante::errore);
    QSignalSpy ripresi(&s, &Sorvegliante::ripristinato);
    QSignalSpy aggiornati(&s, &Sorvegliante::aggiornato);
    s.avvia();
    QTRY_VERIFY(aggiornati.size() >= 1);
    l->bloccato.storeRelease(1);
    QTRY_VERIFY(l->fermi.available() >= 1); // a poll is stalled now
    QElapsedTimer t;
    t.start();
    int battiti = 0;
    qint64 pausaMassima = 0, ultimo = 0;
    QTimer battito;
    connect(&battito, &QTimer::timeout, [&] {
        ++battiti;
        pausaMassima = std::max(pausaMassima, t.elapsed() - ultimo);
        ultimo = t.elapsed();
    });
    battito.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(errori.size() >= 1, 3000);
    const qint64 banner = t.elapsed();
    QTest::qWait(300);
    QVERIFY2(banner <= Sorvegliante::AttesaMassimaMs + 500, qPrintable(QString::number(banner)));
    QCOMPARE(errori[0][0].toInt(), Err::ErroreDiscoRete);
    QVERIFY(s.inErrore());
    QVERIFY2(battiti >= 20 && pausaMassima < 500,
             qPrintable(QStringLiteral("%1 %2").arg(battiti).arg(pausaMassima)));
    scriviDisplay(amb.archivio(), 1, 3, 3);
    l->sblocca();
    QTRY_VERIFY_WITH_TIMEOUT(ripresi.size() == 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m.tessere()[0].numero, 3, 5000);
}

// How often the started watch polls, on a local disk and with a share's round trip on each of
// the three change marks: often enough that calls 60 ms apart each stand through a poll.
void TestTabelloneModello::cadenza_data() {
    QTest::addColumn<int>("ritardo");
    QTest::newRow("disco locale") << 0;
    QTest::newRow("condivisione, 2 ms per file") << 2;
}

void TestTabelloneModello::cadenza() {
    QFETCH(int, ritardo);
    test::AmbienteProva amb;
    ModelloTabellone m;
    auto lettore = std::make_unique<LettoreLento>(amb.archivio(), ritardo);
    LettoreLento* l = lettore.get();
    Sorvegliante s(std::move(lettore), &m);
    s.avvia();
    QTRY_VERIFY(s.letto());
    const int inizio = l->letture.loadAcquire();
    QElapsedTimer t;
    t.start();
    QTest::qWait(1000);
    const double polls = (l->letture.loadAcquire() - inizio) / 3.0;
    const double alSecondo = polls * 1000.0 / static_cast<double>(t.elapsed());
    qInfo("%.1f controlli al secondo, uno ogni %.1f ms", alSecondo, 1000.0 / alSecondo);
    QVERIFY2(alSecondo >= 20, qPrintable(QString::number(alSecondo)));
}

void TestTabelloneModello::impostazioni() {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QList<Problema> problemi;
    Impostazioni i = Impostazioni::carica(&problemi);
    QVERIFY(problemi.isEmpty());
    QCOMPARE(i.postazioni.size(), 10);
    i.archivio = QStringLiteral("/srv/qvr");
    i.postazioni = {3, 1};
    i.titolo = QStringLiteral("Ufficio anagrafe");
    i.voce = false;
    i.volume = 35;
    i.salva();
    QCOMPARE(Impostazioni::percorsoFile(),
             QDir(dir.path()).filePath(QStringLiteral("qvr/qvr-tabellone.ini")));
    const Impostazioni r = Impostazioni::carica();
    QCOMPARE(r.archivio, i.archivio);
    QCOMPARE(r.postazioni, (QList<int>{1, 3}));
    QCOMPARE(r.titolo, i.titolo);
    QCOMPARE(r.voce, false);
    QCOMPARE(r.volume, 35);
    // Only its owner may read it (the archive value may hold a password), also after a rewrite
    // of a file an older version left readable by all.
    const auto soloProprietario = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadUser | QFileDevice::WriteUser;
    QCOMPARE(QFile::permissions(Impostazioni::percorsoFile()), soloProprietario);
    QVERIFY(QFile::setPermissions(Impostazioni::percorsoFile(), soloProprietario |
                                                                    QFileDevice::ReadGroup |
                                                                    QFileDevice::ReadOther));
    i.archivio = QStringLiteral("postgresql://qvr:segreta@srv/uff");
    i.salva();
    QCOMPARE(QFile::permissions(Impostazioni::percorsoFile()), soloProprietario);
    QCOMPARE(Impostazioni::carica().archivio, i.archivio);
    QCOMPARE(Impostazioni::carica().titolo, QStringLiteral("Ufficio anagrafe"));
    // Values out of range fall back.
    QFile f(Impostazioni::percorsoFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[General]\npostazioni=0,11,x\nvolume=250\n");
    f.close();
    const Impostazioni d = Impostazioni::carica();
    QCOMPARE(d.postazioni.size(), 10);
    QCOMPARE(d.volume, 100);
    QCOMPARE(analizzaPostazioni(QStringLiteral(" 2, 2,10,abc,-1")), (QList<int>{2, 10}));
}

QTEST_GUILESS_MAIN(TestTabelloneModello)
#include "test_tabellone_modello.moc"
