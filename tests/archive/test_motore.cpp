// The engine of an archive, chosen once from the archive text: which engine each text gets and
// how it names a file in messages; then the same work asked of both engines (a folder archive,
// and one on the test server when QVR_PG_URI is set) gives the same results and numbers.

#include "supporto.h"

#include "archive/crea_archivio.h"
#include "archive/cursore.h"
#include "archive/errori.h"
#include "archive/motore.h"
#include "archive/nomi.h"
#include "archive/percorsi_archivio.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvr;
using qvr::test::numeroErrore;

namespace {

// A fresh archive on a folder or on the test server; "" when there is no test server.
QString nuovoArchivio(bool server, const QTemporaryDir& dir, const qvr::test::DatabaseProva& db) {
    const QString archivio = server ? db.uri() : dir.filePath(QStringLiteral("archivio"));
    if (!archivio.isEmpty())
        MotoreArchivio::di(archivio)->crea({}, false);
    return archivio;
}

// A fresh archive on the engine of the row, or the case skipped without a test server.
#define ARCHIVIO_DI_PROVA(archivio)                                                                \
    QFETCH(bool, server);                                                                          \
    QTemporaryDir dir;                                                                             \
    qvr::test::DatabaseProva db;                                                                   \
    const QString archivio = nuovoArchivio(server, dir, db);                                       \
    if (archivio.isEmpty())                                                                        \
    QSKIP("QVR_PG_URI non impostato: nessun server PostgreSQL di prova")

} // namespace

class TestMotore : public QObject {
    Q_OBJECT

    static void dueMotori() {
        QTest::addColumn<bool>("server");
        QTest::newRow("cartella") << false;
        QTest::newRow("server") << true;
    }

private slots:
    void sceltaDalTesto_data() {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("nomeQvrb");
        QTest::newRow("postgresql") << "postgresql://qvr:segreto@srv/ufficio" << true
                                    << "postgresql://qvr:***@srv/ufficio\\QVRB.mdb";
        QTest::newRow("maiuscole")
            << "POSTGRES://srv/ufficio" << true << "POSTGRES://srv/ufficio\\QVRB.mdb";
        QTest::newRow("cartella") << "/srv/qvr" << false << "/srv/qvr/QVRB.mdb";
        QTest::newRow("condivisione") << "\\\\server\\qvr" << false << "//server/qvr/QVRB.mdb";
        QTest::newRow("vuota") << "" << false << "/QVRB.mdb";
        QTest::newRow("schema monco") << "postgresql:/srv" << false << "postgresql:/srv/QVRB.mdb";
    }
    void sceltaDalTesto() {
        QFETCH(QString, testo);
        QFETCH(bool, server);
        QFETCH(QString, nomeQvrb);
        const std::unique_ptr<MotoreArchivio> m = MotoreArchivio::di(testo);
        QCOMPARE(dynamic_cast<MotoreServer*>(m.get()) != nullptr, server);
        QCOMPARE(dynamic_cast<MotoreCartella*>(m.get()) != nullptr, !server);
        QCOMPARE(m->nomeFile(nomi::FileQVRB), nomeQvrb);
    }

    void stessoLavoroSuEntrambi_data() { dueMotori(); }
    void stessoLavoroSuEntrambi() {
        ARCHIVIO_DI_PROVA(archivio);
        const std::unique_ptr<MotoreArchivio> m = MotoreArchivio::di(archivio);
        QCOMPARE(numeroErrore([&] { m->crea({}, false); }), int(Err::AccessoNegato));
        m->controllaCartella();

        const auto lettura = m->apriLettura(nomi::FileQVR);
        const QSqlRecord riga = lettura->primaRiga(nomi::TabPostazioneUtente);
        QCOMPARE(lettura->numero(riga, nomi::campoPostoID(3), nomi::TabPostazioneUtente), 3);
        QString dettaglio;
        QCOMPARE(
            numeroErrore([&] { lettura->campo(riga, QStringLiteral("Nessuno"), {}); }, &dettaglio),
            int(Err::CampoNonTrovato));
        QVERIFY2(dettaglio.startsWith(m->nomeFile(nomi::FileQVR)), qPrintable(dettaglio));
        QCOMPARE(numeroErrore([&] { lettura->primaRiga(QStringLiteral("Nessuna")); }),
                 int(Err::TabellaNonTrovata));
        int utenti = 0;
        lettura->perOgniRiga(nomi::TabUtenti, [&](const QSqlRecord&) { ++utenti; });
        QCOMPARE(utenti, 11);
        QVERIFY(!lettura->prova(QStringLiteral("SELECT * FROM nessuna"), {}));

        QCOMPARE(numeroErrore([&] { m->impronta(QStringLiteral("Altro.mdb")); }),
                 int(Err::DatabaseNonTrovato));
        QCOMPARE(m->leggiContatoreGrezzo(), QByteArray("0\r\n"));
        m->scriviContatoreGrezzo("41\r\n");
        const auto contatore = MotoreArchivio::di(fileArchivio(archivio, nomi::FileContatore))
                                   ->contatore(ContatoreMotore::Accesso::Lettura);
        QCOMPARE(contatore->prefisso(), QByteArray("41\r\n"));
    }

    // A row gone between the read and the edit fails the edit with 3021 and closes the cursor
    // on both engines; a second edit is refused as one without an open archive.
    void modificaDopoRigaSparita_data() { dueMotori(); }
    void modificaDopoRigaSparita() {
        ARCHIVIO_DI_PROVA(archivio);
        Cursore c;
        c.impostaDatabase(unisciPercorso(archivio, nomi::FileQVRB));
        c.impostaOrigine(nomi::tabNumeriCode(2));
        c.aggiorna();
        qvr::test::esegui(fileArchivio(archivio, nomi::FileQVRB),
                          QStringLiteral("DELETE FROM [%1]").arg(nomi::tabNumeriCode(2)));
        QCOMPARE(numeroErrore([&] { c.modifica(); }), int(Err::NessunRecordCorrente));
        QVERIFY(!c.aperto());
        QCOMPARE(numeroErrore([&] { c.modifica(); }), int(Err::ErroreArchivio));
    }

    void cartellaMancante() {
        QTemporaryDir dir;
        const auto m = MotoreArchivio::di(dir.filePath(QStringLiteral("nessuna")));
        QCOMPARE(numeroErrore([&] { m->controllaCartella(); }), int(Err::PercorsoNonValido));
        QCOMPARE(numeroErrore([&] { m->apriLettura(nomi::FileQVRB); }),
                 int(Err::PercorsoNonValido));
    }
};

QTEST_GUILESS_MAIN(TestMotore)
#include "test_motore.moc"
