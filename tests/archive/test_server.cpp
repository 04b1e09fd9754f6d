// The archive on a PostgreSQL server: choosing the engine by the folder value, the parts of a
// connection URI, the quoting of bracketed names, the error numbers by SQLSTATE; then, on the
// test server (QVR_PG_URI), the cursor's first-row rule, every failure by number, the counter
// row with its lock, a new day with the password in the address, and draws from many threads.
// The board's reader, the counter's lines and the kiosk's tickets run in their own tests, on
// both engines.

#include "supporto.h"

#include "archive/biglietti.h"
#include "archive/contatore.h"
#include "archive/copia_archivio.h"
#include "archive/crea_archivio.h"
#include "archive/cursore.h"
#include "archive/errori.h"
#include "archive/nomi.h"
#include "archive/nuova_giornata.h"
#include "archive/percorsi_archivio.h"
#include "archive/server.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace qvr;
using qvr::test::contatoreGrezzo;
using qvr::test::DatabaseProva;
using qvr::test::esegui;
using qvr::test::interroga;
using qvr::test::numeroErrore;

namespace {

#define RICHIEDE_SERVER()                                                                          \
    do {                                                                                           \
        if (qvr::test::uriServerProva().isEmpty())                                                 \
            QSKIP("QVR_PG_URI non impostato: nessun server PostgreSQL di prova (scripts/test.sh "  \
                  "lo avvia)");                                                                    \
    } while (false)

// A server archive in a fresh database, for one test.
struct ArchivioServer {
    DatabaseProva db;
    explicit ArchivioServer(const OpzioniArchivio& o = {}) { creaArchivio(db.uri(), o); }
    QString uri() const { return db.uri(); }
    QString file(const QString& nome) const { return unisciPercorso(db.uri(), nome); }
    QString contatore() const { return fileArchivio(db.uri(), nomi::FileContatore); }
};

qint32 leggiNumero(const QString& uri, int postazione) {
    Cursore c;
    c.impostaDatabase(unisciPercorso(uri, nomi::FileQVRB));
    c.impostaOrigine(nomi::querySelezionaTutto(nomi::tabNumeriCode(postazione)));
    c.aggiorna();
    return c.campoLong(nomi::CampoNumeroA1);
}

void scriviNumero(const QString& uri, int postazione, qint32 numero) {
    Cursore c;
    c.impostaDatabase(unisciPercorso(uri, nomi::FileQVRB));
    c.impostaOrigine(nomi::querySelezionaTutto(nomi::tabNumeriCode(postazione)));
    c.aggiorna();
    c.modifica();
    c.assegna(nomi::CampoNumeroA1, numero);
    c.assegna(nomi::CampoStatoN1, static_cast<qint16>(3));
    c.salva();
}

// Another station's transaction holding the counter row (or any row) on a connection of its own.
class RigaTenuta {
public:
    RigaTenuta(const QString& uri, const QString& sql) {
        m_nome = QStringLiteral("tenuta-%1").arg(quintptr(this));
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_nome);
        const server::Parametri p = server::analizzaUri(uri);
        d.setHostName(p.host.join(u','));
        d.setPort(p.porte.value(0).toInt());
        d.setDatabaseName(p.database);
        d.setUserName(p.utente);
        m_aperta = d.open();
        QSqlQuery q(d);
        m_aperta = m_aperta && q.exec(QStringLiteral("BEGIN")) && q.exec(sql);
    }
    ~RigaTenuta() {
        {
            QSqlDatabase d = QSqlDatabase::database(m_nome, false);
            d.close();
        }
        QSqlDatabase::removeDatabase(m_nome);
    }
    bool aperta() const { return m_aperta; }
    void rilascia() {
        QSqlQuery q(QSqlDatabase::database(m_nome, false));
        q.exec(QStringLiteral("ROLLBACK"));
    }
    int pid() {
        QSqlQuery q(QSqlDatabase::database(m_nome, false));
        return q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next() ? q.value(0).toInt()
                                                                             : -1;
    }

private:
    QString m_nome;
    bool m_aperta = false;
};

} // namespace

class TestServer : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { server::chiudiConnessioni(); }

    // --- Without a server ---------------------------------------------------------------------

    void sceltaDelMotore_data() {
        QTest::addColumn<QString>("cartella");
        QTest::addColumn<bool>("server");
        QTest::newRow("uri postgresql") << "postgresql://srv/ufficio" << true;
        QTest::newRow("uri postgres") << "postgres://srv:5433/ufficio" << true;
        QTest::newRow("due host") << "postgresql://a:5432,b:5433/u?target_session_attrs=read-write"
                                  << true;
        QTest::newRow("condivisione") << "\\\\server\\qvr" << false;
        QTest::newRow("unità") << "C:\\QVR" << false;
        QTest::newRow("cartella linux") << "/srv/qvr" << false;
        QTest::newRow("maiuscole") << "POSTGRESQL://srv/u" << true;
        QTest::newRow("maiuscole e minuscole") << "PostgreSQL://srv/u" << true;
        QTest::newRow("postgres maiuscolo") << "POSTGRES://srv/u" << true;
        QTest::newRow("senza due barre") << "postgresql:srv" << false;
        QTest::newRow("vuota") << "" << false;
    }
    void sceltaDelMotore() {
        QFETCH(QString, cartella);
        QFETCH(bool, server);
        QCOMPARE(eServer(cartella), server);
        // A folder is mapped as before; a server value never is.
        const QString file = fileArchivio(cartella, nomi::FileQVR);
        if (server)
            QCOMPARE(file, cartella + QStringLiteral("\\QVR.mdb"));
        else
            QVERIFY(!file.contains(QLatin1Char('\\')));
    }

    void posizioneDelFile_data() {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("schema");
        QTest::newRow("QVR") << "postgresql://s/u\\QVR.mdb"
                             << "postgresql://s/u"
                             << "qvr";
        QTest::newRow("QVRA") << "postgresql://s/u\\QVRA.mdb"
                              << "postgresql://s/u"
                              << "qvra";
        QTest::newRow("qvrb minuscolo") << "postgresql://s/u\\qvrb.mdb"
                                        << "postgresql://s/u"
                                        << "qvrb";
        QTest::newRow("Totem") << "postgres://s/u\\Totem.mdb"
                               << "postgres://s/u"
                               << "totem";
        QTest::newRow("contatore") << "postgresql://s/u\\Nr4All.txt"
                                   << "postgresql://s/u"
                                   << "qvr";
        QTest::newRow("altro file") << "postgresql://s/u\\Altro.mdb"
                                    << "postgresql://s/u"
                                    << "";
        QTest::newRow("senza file") << "postgresql://s/u"
                                    << "postgresql://s/u"
                                    << "";
    }
    void posizioneDelFile() {
        QFETCH(QString, testo);
        QFETCH(QString, uri);
        QFETCH(QString, schema);
        const auto p = server::posizione(testo);
        QVERIFY(p.has_value());
        QCOMPARE(p->uri, uri);
        QCOMPARE(p->schema, schema);
    }

    void analisiUri_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QStringList>("host");
        QTest::addColumn<QStringList>("porte");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("utente");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("opzioni"); // "k=v&k=v" decoded
        QTest::newRow("minimo") << "postgresql://srv/uff" << QStringList{"srv"} << QStringList{}
                                << "uff"
                                << ""
                                << ""
                                << "";
        QTest::newRow("porta e utente") << "postgresql://qvr@127.0.0.1:5433/uff"
                                        << QStringList{"127.0.0.1"} << QStringList{"5433"} << "uff"
                                        << "qvr"
                                        << ""
                                        << "";
        QTest::newRow("password codificata")
            << "postgresql://qvr:p%40ss%3Aw@srv/uff" << QStringList{"srv"} << QStringList{} << "uff"
            << "qvr"
            << "p@ss:w"
            << "";
        QTest::newRow("due host, porte diverse")
            << "postgresql://a:5432,b:5433/uff?target_session_attrs=read-write"
            << QStringList{"a", "b"} << QStringList{"5432", "5433"} << "uff"
            << ""
            << ""
            << "target_session_attrs=read-write";
        QTest::newRow("una porta su due") << "postgresql://a,b:5433/uff" << QStringList{"a", "b"}
                                          << QStringList{"", "5433"} << "uff"
                                          << ""
                                          << ""
                                          << "";
        QTest::newRow("ipv6") << "postgresql://[::1]:5433/uff" << QStringList{"::1"}
                              << QStringList{"5433"} << "uff"
                              << ""
                              << ""
                              << "";
        QTest::newRow("socket nella query") << "postgresql:///uff?host=%2Fvar%2Frun%2Fpostgresql"
                                            << QStringList{} << QStringList{} << "uff"
                                            << ""
                                            << ""
                                            << "host=/var/run/postgresql";
        QTest::newRow("database codificato")
            << "postgres://s/uff%20nord" << QStringList{"s"} << QStringList{} << "uff nord"
            << ""
            << ""
            << "";
        QTest::newRow("senza database")
            << "postgresql://s" << QStringList{"s"} << QStringList{} << ""
            << ""
            << ""
            << "";
    }
    void analisiUri() {
        QFETCH(QString, uri);
        QFETCH(QStringList, host);
        QFETCH(QStringList, porte);
        QFETCH(QString, database);
        QFETCH(QString, utente);
        QFETCH(QString, password);
        QFETCH(QString, opzioni);
        const server::Parametri p = server::analizzaUri(uri);
        QCOMPARE(p.host, host);
        QCOMPARE(p.porte, porte);
        QCOMPARE(p.database, database);
        QCOMPARE(p.utente, utente);
        QCOMPARE(p.password, password);
        QStringList o;
        for (const auto& [k, v] : p.opzioni)
            o << k + QLatin1Char('=') + v;
        QCOMPARE(o.join(u'&'), opzioni);
    }

    void uriNonValidi_data() {
        QTest::addColumn<QString>("uri");
        QTest::newRow("porta non numerica") << "postgresql://srv:abc/uff";
        QTest::newRow("porta oltre 65535") << "postgresql://srv:70000/uff";
        QTest::newRow("ipv6 non chiuso") << "postgresql://[::1/uff";
        QTest::newRow("parametro senza valore") << "postgresql://srv/uff?sslmode";
        QTest::newRow("barra rovescia") << "postgresql://srv/uff\\x";
        QTest::newRow("host vuoto in elenco") << "postgresql://a,,b/uff";
        QTest::newRow("punto e virgola") << "postgresql://srv/uff?application_name=a;b";
    }
    void uriNonValidi() {
        QFETCH(QString, uri);
        // The last case passes the parser and is refused when the connection is set up.
        const int n = numeroErrore([&] {
            server::analizzaUri(uri);
            server::Connessione c(uri);
        });
        QCOMPARE(n, Err::PercorsoNonValido);
    }

    // Every form of password is masked in what is shown, the URI still parses with its
    // password whole, and no error about the address (a malformed one, an unreachable server)
    // shows the password either.
    void uriPerMessaggiSenzaPassword_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("atteso");
        QTest::addColumn<QString>("password"); // as the parser must read it ("" for none)
        QTest::newRow("con password") << "postgresql://qvr:segreta@srv/uff"
                                      << "postgresql://qvr:***@srv/uff"
                                      << "segreta";
        QTest::newRow("solo utente") << "postgresql://qvr@srv/uff"
                                     << "postgresql://qvr@srv/uff"
                                     << "";
        QTest::newRow("nessuno") << "postgresql://srv/uff?x=a@b"
                                 << "postgresql://srv/uff?x=a@b"
                                 << "";
        QTest::newRow("porta e @ nei parametri") << "postgresql://srv:5432/uff?application_name=a@b"
                                                 << "postgresql://srv:5432/uff?application_name=a@b"
                                                 << "";
        QTest::newRow("password con /") << "postgresql://qvr:seg/reta@srv:5432/uff"
                                        << "postgresql://qvr:***@srv:5432/uff"
                                        << "seg/reta";
        QTest::newRow("password con ?") << "postgresql://qvr:seg?reta@srv/uff"
                                        << "postgresql://qvr:***@srv/uff"
                                        << "seg?reta";
        QTest::newRow("password con @") << "postgresql://qvr:seg@reta@srv/uff"
                                        << "postgresql://qvr:***@srv/uff"
                                        << "seg@reta";
        QTest::newRow("password con #") << "postgresql://qvr:seg#reta@srv/uff"
                                        << "postgresql://qvr:***@srv/uff"
                                        << "seg#reta";
        QTest::newRow("password con tutti") << "postgresql://qvr:s/e?g@r#eta@srv/uff?sslmode=a@b"
                                            << "postgresql://qvr:***@srv/uff?sslmode=a@b"
                                            << "s/e?g@r#eta";
        QTest::newRow("password codificata") << "postgresql://qvr:seg%2Fr%40eta@srv/uff"
                                             << "postgresql://qvr:***@srv/uff"
                                             << "seg/r@eta";
        QTest::newRow("parametro password") << "postgresql://srv/uff?password=segreta"
                                            << "postgresql://srv/uff?password=***"
                                            << "";
        QTest::newRow("&password") << "postgresql://qvr@srv/uff?sslmode=disable&password=segreta"
                                   << "postgresql://qvr@srv/uff?sslmode=disable&password=***"
                                   << "";
        QTest::newRow("parametro in mezzo")
            << "postgresql://srv/uff?password=seg/r?e@ta&application_name=qvr"
            << "postgresql://srv/uff?password=***&application_name=qvr"
            << "";
        QTest::newRow("parametro in maiuscolo") << "postgresql://srv/uff?PASSWORD=segreta"
                                                << "postgresql://srv/uff?PASSWORD=***"
                                                << "";
        QTest::newRow("chiave codificata") << "postgresql://srv/uff?pass%77ord=segreta"
                                           << "postgresql://srv/uff?pass%77ord=***"
                                           << "";
        QTest::newRow("sslpassword") << "postgresql://srv/uff?sslpassword=segreta"
                                     << "postgresql://srv/uff?sslpassword=***"
                                     << "";
        QTest::newRow("& nella password") << "postgresql://srv/uff?password=seg&reta"
                                          << "postgresql://srv/uff?password=***&***"
                                          << "";
        QTest::newRow("schema maiuscolo") << "PostgreSQL://qvr:segreta@srv/uff"
                                          << "PostgreSQL://qvr:***@srv/uff"
                                          << "segreta";
        QTest::newRow("postgres maiuscolo") << "POSTGRES://qvr:segreta@srv/uff?password=segreta"
                                            << "POSTGRES://qvr:***@srv/uff?password=***"
                                            << "segreta";
        QTest::newRow("due password") << "postgresql://qvr:segreta@[::1]:1,srv/uff?password=x"
                                      << "postgresql://qvr:***@[::1]:1,srv/uff?password=***"
                                      << "segreta";
    }
    void uriPerMessaggiSenzaPassword() {
        QFETCH(QString, uri);
        QFETCH(QString, atteso);
        QFETCH(QString, password);
        QCOMPARE(server::uriPerMessaggi(uri), atteso);
        QVERIFY(!atteso.contains(QStringLiteral("segreta")));
        QVERIFY(!atteso.contains(QStringLiteral("reta")));
        try {
            QCOMPARE(server::analizzaUri(uri).password, password);
        } catch (const ErroreQvr& e) {
            QVERIFY2(uri.contains(u'&') && !e.testoCompleto().contains(QStringLiteral("reta")),
                     qPrintable(e.testoCompleto()));
        }
        // Any error built with the address in its texts, as the counter's and the cursor's are.
        const ErroreQvr errore(Err::TipoNonCorrispondente,
                               QStringLiteral("riga di ") + uri + QStringLiteral("\\Nr4All.txt"),
                               QStringLiteral("\"") + uri + QStringLiteral("\" rifiutato"));
        QCOMPARE(errore.dettaglio(),
                 QStringLiteral("riga di ") + atteso + QStringLiteral("\\Nr4All.txt"));
        QCOMPARE(errore.testoMotore(),
                 QStringLiteral("\"") + atteso + QStringLiteral("\" rifiutato"));
        QCOMPARE(server::mascheraTesto(QStringLiteral("a ") + uri + QStringLiteral(" e ") + uri),
                 QStringLiteral("a ") + atteso + QStringLiteral(" e ") + atteso);
        // The same address on a port where nothing listens, and broken in the ways that make it
        // "non valido": the message names the address without its password.
        const QRegularExpression host(QStringLiteral("srv(:\\d+)?"));
        const QString conParametro =
            uri + (uri.contains(u'?') ? QStringLiteral("&sslmode") : QStringLiteral("?sslmode"));
        for (const QString& variante :
             {server::uriConDatabase(uri, QStringLiteral("q")).replace(host, "127.0.0.1:1"),
              QString(uri).replace(host, "srv:x"), QString(uri).replace(host, "srv:99999"),
              QString(uri).replace(host, "[::1"), conParametro}) {
            QString testo;
            try {
                server::Connessione c(variante);
                QFAIL(qPrintable(QStringLiteral("connessione aperta: ") + variante));
            } catch (const ErroreQvr& e) {
                testo = e.testoCompleto() + QLatin1Char('\n') + e.testoMotore();
            }
            QVERIFY2(!testo.contains(QStringLiteral("reta")), qPrintable(testo));
        }
    }

    void uriConAltroDatabase_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("semplice") << "postgresql://s:1/a"
                                  << "postgresql://s:1/postgres";
        QTest::newRow("con query") << "postgresql://s/a?sslmode=disable"
                                   << "postgresql://s/postgres?sslmode=disable";
        QTest::newRow("senza database") << "postgresql://s"
                                        << "postgresql://s/postgres";
    }
    void uriConAltroDatabase() {
        QFETCH(QString, uri);
        QFETCH(QString, atteso);
        QCOMPARE(server::uriConDatabase(uri, QStringLiteral("postgres")), atteso);
    }

    void traduzioneDeiNomi_data() {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("tabella") << "Select * from [NumeriCode3]"
                                 << "Select * from \"NumeriCode3\"";
        QTest::newRow("condizione") << "[id]=4"
                                    << "\"id\"=4";
        QTest::newRow("spazi nel nome") << "select * from [Tabella Con Spazi]"
                                        << "select * from \"Tabella Con Spazi\"";
        QTest::newRow("parentesi in un letterale") << "select * from [T] where [F]='[x]'"
                                                   << "select * from \"T\" where \"F\"='[x]'";
        QTest::newRow("apice doppio nel letterale") << "[F]='it''s [y]'"
                                                    << "\"F\"='it''s [y]'";
        QTest::newRow("virgolette nel nome") << "[a\"b]"
                                             << "\"a\"\"b\"";
        QTest::newRow("non chiuso") << "[abc"
                                    << "\"abc\"";
        QTest::newRow("nomi nudi intatti") << "select * from Utenti"
                                           << "select * from Utenti";
    }
    void traduzioneDeiNomi() {
        QFETCH(QString, testo);
        QFETCH(QString, atteso);
        QCOMPARE(server::traduciSql(testo), atteso);
    }

    void numeriDaStatoSql_data() {
        QTest::addColumn<QString>("stato");
        QTest::addColumn<int>("archivio");
        QTest::addColumn<int>("contatore");
        QTest::newRow("nessuno: connessione persa") << "" << 3043 << 57;
        QTest::newRow("08006 connessione fallita") << "08006" << 3043 << 57;
        QTest::newRow("08001") << "08001" << 3043 << 57;
        QTest::newRow("57P01 amministratore") << "57P01" << 3043 << 57;
        QTest::newRow("57P02 crash") << "57P02" << 3043 << 57;
        QTest::newRow("57P03 non ancora pronto") << "57P03" << 3043 << 57;
        QTest::newRow("28P01 password") << "28P01" << 3044 << 76;
        QTest::newRow("3D000 database") << "3D000" << 3024 << 76;
        QTest::newRow("3F000 schema") << "3F000" << 3024 << 53;
        QTest::newRow("42P01 tabella") << "42P01" << 3078 << 53;
        QTest::newRow("42703 campo") << "42703" << 3265 << 53;
        QTest::newRow("25006 sola lettura") << "25006" << 3051 << 75;
        QTest::newRow("42501 permesso") << "42501" << 75 << 75;
        QTest::newRow("55P03 riga bloccata") << "55P03" << 3260 << 70;
        QTest::newRow("40001 serializzazione") << "40001" << 3260 << 70;
        QTest::newRow("40P01 stallo") << "40P01" << 3260 << 70;
        QTest::newRow("53100 disco pieno") << "53100" << 61 << 61;
        QTest::newRow("22003 fuori intervallo") << "22003" << 6 << 6;
        QTest::newRow("22P02 testo non numero") << "22P02" << 13 << 13;
        QTest::newRow("23502 null") << "23502" << 94 << 94;
        QTest::newRow("XX001 danneggiato") << "XX001" << 3049 << 57;
        QTest::newRow("42601 sintassi") << "42601" << 3000 << 57;
    }
    void numeriDaStatoSql() {
        QFETCH(QString, stato);
        QFETCH(int, archivio);
        QFETCH(int, contatore);
        QCOMPARE(server::numeroDaStato(stato, server::Ambito::Archivio), archivio);
        QCOMPARE(server::numeroDaStato(stato, server::Ambito::Contatore), contatore);
        QVERIFY(!descrizioneErrore(archivio).isEmpty());
        QVERIFY(!descrizioneErrore(contatore).isEmpty());
    }

    // Loss is decided by the SQLSTATE only: a failure the server reports (with its state) on a
    // sound connection is never taken for a lost one.
    void connessionePersa_data() {
        QTest::addColumn<QString>("stato");
        QTest::addColumn<bool>("persa");
        QTest::addColumn<bool>("ritenta");
        QTest::addColumn<bool>("bloccata");
        QTest::newRow("senza stato") << "" << true << false << false;
        QTest::newRow("08003") << "08003" << true << false << false;
        QTest::newRow("57P01") << "57P01" << true << false << false;
        QTest::newRow("42P01 tabella") << "42P01" << false << false << false;
        QTest::newRow("42703 campo") << "42703" << false << false << false;
        QTest::newRow("25006 sola lettura") << "25006" << false << false << false;
        QTest::newRow("40001") << "40001" << false << true << false;
        QTest::newRow("40P01") << "40P01" << false << true << false;
        QTest::newRow("55P03") << "55P03" << false << false << true;
    }
    void connessionePersa() {
        QFETCH(QString, stato);
        QFETCH(bool, persa);
        QFETCH(bool, ritenta);
        QFETCH(bool, bloccata);
        const QSqlError e(QStringLiteral("QPSQL: errore"), QStringLiteral("testo del server"),
                          QSqlError::StatementError, stato);
        QCOMPARE(server::connessionePersa(e), persa);
        QCOMPARE(server::daRitentare(e), ritenta);
        QCOMPARE(server::rigaBloccata(e), bloccata);
    }

    // --- On the test server -------------------------------------------------------------------

    void creazioneELettura() {
        RICHIEDE_SERVER();
        OpzioniArchivio o;
        o.modi[2] = QStringLiteral("SG");
        o.totem = true;
        o.dopo99Singola = true;
        ArchivioServer a(o);
        Cursore c;
        c.impostaDatabase(a.file(nomi::FileQVR));
        c.impostaOrigine(nomi::TabPostazioneUtente);
        c.aggiorna();
        QCOMPARE(c.campoTesto(nomi::campoPostoSS(3)), QStringLiteral("SG"));
        QCOMPARE(c.campoLong(nomi::campoPostoID(10)), 10);
        QVERIFY(!c.haCampo(server::ColonnaChiave)); // the key never reaches the callers
        c.impostaOrigine(nomi::queryUtente(11));
        c.aggiorna();
        QCOMPARE(c.campoTesto(nomi::CampoNominativo), QStringLiteral("Nicolò D'Angelo"));
        c.impostaOrigine(nomi::TabConfigurazione);
        c.aggiorna();
        QVERIFY(c.campoSiNo(nomi::CampoNovantanoveSingle));
        QVERIFY(!c.campoSiNo(nomi::CampoNovantanoveStandard));
        QVERIFY(biglietti::totemAttivo(a.uri()));
        // A source of another form is run as it stands, in the file's schema.
        c.impostaOrigine(QStringLiteral("SELECT [Nominativo] FROM [Utenti] ORDER BY [id] DESC"));
        c.aggiorna();
        QCOMPARE(c.campoTesto(nomi::CampoNominativo), QStringLiteral("Nicolò D'Angelo"));
        // An existing archive is not replaced unless asked.
        QCOMPARE(numeroErrore([&] { creaArchivio(a.uri()); }), Err::AccessoNegato);
        scriviNumero(a.uri(), 3, 41);
        creaArchivio(a.uri(), {}, true);
        QCOMPARE(leggiNumero(a.uri(), 3), 0);
    }

    // Only the first row (lowest key) is read and written; a second row stays as it was.
    void primaRigaSoltanto() {
        RICHIEDE_SERVER();
        ArchivioServer a;
        const QString qvrb = a.file(nomi::FileQVRB);
        esegui(qvrb, QStringLiteral("INSERT INTO [NumeriCode3] ([NumeroA1], [StatoN1], [F1]) "
                                    "VALUES (77, 2, 'X')"));
        scriviNumero(a.uri(), 3, 42);
        QCOMPARE(leggiNumero(a.uri(), 3), 42);
        QCOMPARE(interroga(qvrb, QStringLiteral("SELECT [NumeroA1] FROM [NumeriCode3] ORDER BY "
                                                "[qvr_riga] DESC LIMIT 1"))
                     .toInt(),
                 77);
        QCOMPARE(interroga(qvrb, QStringLiteral("SELECT count(*) FROM [NumeriCode3]")).toInt(), 2);
        // The other stations' tables are untouched.
        QCOMPARE(leggiNumero(a.uri(), 4), 0);
        // The row read with a condition is the one written.
        Cursore c;
        c.impostaDatabase(qvrb);
        c.impostaOrigine(QStringLiteral("select * from NumeriCode3 where [F1]='X'"));
        c.aggiorna();
        QCOMPARE(c.campoLong(nomi::CampoNumeroA1), 77);
        c.modifica();
        c.assegna(nomi::CampoNumeroA1, 78);
        c.salva();
        QCOMPARE(leggiNumero(a.uri(), 3), 42);
        QCOMPARE(interroga(qvrb, QStringLiteral("SELECT [NumeroA1] FROM [NumeriCode3] WHERE "
                                                "[F1]='X'"))
                     .toInt(),
                 78);
    }

    // Each damaged or unreachable archive fails with the number the stations test.
    void errori_data() {
        QTest::addColumn<QString>("guasto");
        QTest::addColumn<QString>("origine");
        QTest::addColumn<bool>("scrivi");
        QTest::addColumn<int>("numero");
        const QString display = nomi::querySelezionaTutto(nomi::tabNumeriCode(3));
        QTest::newRow("server irraggiungibile") << "porta" << display << false << 3044;
        QTest::newRow("database mancante") << "database" << display << false << 3024;
        QTest::newRow("schema mancante") << "DROP SCHEMA qvrb CASCADE" << display << false << 3024;
        QTest::newRow("tabella mancante")
            << "DROP TABLE qvrb.\"NumeriCode3\"" << display << false << 3078;
        QTest::newRow("campo mancante")
            << "ALTER TABLE qvrb.\"NumeriCode3\" DROP COLUMN \"NumeroA1\"" << display << false
            << 3265;
        QTest::newRow("campo mancante nella condizione")
            << ""
            << "select * from NumeriCode3 where [Manca]=4" << false << 3265;
        QTest::newRow("riga mancante")
            << "DELETE FROM qvrb.\"NumeriCode3\"" << display << false << 3021;
        QTest::newRow("riga mancante alla modifica")
            << "DELETE FROM qvrb.\"NumeriCode3\"" << display << true << 3021;
        QTest::newRow("server di sola lettura") << "sola lettura" << display << true << 3051;
        QTest::newRow("file che non è dell'archivio") << "altro file" << display << false << 3024;
        QTest::newRow("tabella senza chiave: non modificabile")
            << "ALTER TABLE qvrb.\"NumeriCode3\" DROP COLUMN qvr_riga" << display << true << 3000;
    }
    void errori() {
        RICHIEDE_SERVER();
        QFETCH(QString, guasto);
        QFETCH(QString, origine);
        QFETCH(bool, scrivi);
        QFETCH(int, numero);
        ArchivioServer a;
        QString uri = a.uri();
        QString file = nomi::FileQVRB;
        if (guasto == QLatin1String("porta"))
            uri = QStringLiteral("postgresql://qvr@127.0.0.1:1/x?connect_timeout=2");
        else if (guasto == QLatin1String("database"))
            uri = server::uriConDatabase(a.uri(), QStringLiteral("qvr_manca_del_tutto"));
        else if (guasto == QLatin1String("altro file"))
            file = QStringLiteral("Altro.mdb");
        else if (guasto == QLatin1String("sola lettura"))
            esegui(a.file(nomi::FileQVRB),
                   QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                       .arg(server::analizzaUri(a.uri()).database));
        else if (!guasto.isEmpty())
            esegui(a.file(nomi::FileQVRB), guasto);
        server::chiudiConnessioni(); // the database settings apply to new connections
        const int n = numeroErrore([&] {
            Cursore c;
            c.impostaDatabase(unisciPercorso(uri, file));
            c.impostaOrigine(origine);
            c.aggiorna();
            c.campo(nomi::CampoNumeroA1);
            if (scrivi) {
                c.modifica();
                c.assegna(nomi::CampoNumeroA1, 5);
                c.salva();
            }
        });
        QCOMPARE(n, numero);
        // Nothing of a failed write reached the archive.
        if (guasto == QLatin1String("sola lettura"))
            QCOMPARE(leggiNumero(a.uri(), 3), 0);
    }

    // A row another station holds is waited for, with the waiting hook, up to the busy timeout.
    void rigaTenutaDaUnAltro() {
        RICHIEDE_SERVER();
        ArchivioServer a;
        RigaTenuta altro(a.uri(), QStringLiteral("SELECT * FROM qvrb.\"NumeriCode3\" FOR UPDATE"));
        QVERIFY(altro.aperta());
        int inizi = 0;
        int fini = 0;
        Cursore::impostaAttesa([&](Cursore::FaseAttesa f) {
            inizi += f == Cursore::FaseAttesa::Inizio;
            fini += f == Cursore::FaseAttesa::Fine;
        });
        const int vecchio = Cursore::timeoutOccupato();
        Cursore::impostaTimeoutOccupato(400);
        QElapsedTimer t;
        t.start();
        const int n = numeroErrore([&] { scriviNumero(a.uri(), 3, 9); });
        const qint64 trascorso = t.elapsed();
        QCOMPARE(n, Err::RecordBloccato);
        QVERIFY2(trascorso >= 400 && trascorso < 3000, qPrintable(QString::number(trascorso)));
        QCOMPARE(inizi, 1);
        QCOMPARE(fini, 1);
        // Reading is never blocked by a row lock; once free, the write goes through.
        QCOMPARE(leggiNumero(a.uri(), 3), 0);
        altro.rilascia();
        scriviNumero(a.uri(), 3, 9);
        QCOMPARE(leggiNumero(a.uri(), 3), 9);
        Cursore::impostaTimeoutOccupato(vecchio);
        Cursore::impostaAttesa({});
    }

    // A wait for a held row that the server cancels (it reports some lock timeouts so, and an
    // administrator may cancel one) is still a wait: the write goes through once the row is free,
    // instead of failing as a server that does not answer.
    void attesaAnnullata() {
        RICHIEDE_SERVER();
        ArchivioServer a;
        RigaTenuta altro(a.uri(), QStringLiteral("SELECT * FROM qvrb.\"NumeriCode3\" FOR UPDATE"));
        QVERIFY(altro.aperta());
        // Cancels one statement 20-60 ms into its lock wait (well inside the 100 ms step).
        std::atomic<int> annullate{0};
        std::atomic<bool> fine{false};
        std::thread annulla([&] {
            const server::Parametri p = server::analizzaUri(a.uri());
            {
                QSqlDatabase d =
                    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("annulla"));
                d.setHostName(p.host.join(u','));
                d.setPort(p.porte.value(0).toInt());
                d.setDatabaseName(p.database);
                d.setUserName(p.utente);
                QSqlQuery q(d.open() ? d : QSqlDatabase());
                while (!fine && annullate == 0) {
                    if (q.exec(QStringLiteral(
                            "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity WHERE "
                            "datname = current_database() AND wait_event_type = 'Lock' AND "
                            "clock_timestamp() - query_start BETWEEN interval '20 ms' AND "
                            "interval '60 ms'")) &&
                        q.next())
                        annullate += q.value(0).toInt();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("annulla"));
        });
        Cursore::impostaAttesa([&](Cursore::FaseAttesa) {
            if (annullate > 0)
                altro.rilascia();
        });
        const int vecchio = Cursore::timeoutOccupato();
        Cursore::impostaTimeoutOccupato(20000);
        const int n = numeroErrore([&] { scriviNumero(a.uri(), 3, 9); });
        fine = true;
        annulla.join();
        Cursore::impostaTimeoutOccupato(vecchio);
        Cursore::impostaAttesa({});
        QCOMPARE(annullate.load(), 1);
        QCOMPARE(n, 0);
        QCOMPARE(leggiNumero(a.uri(), 3), 9);
    }

    // A connection cut while a station works: an error in the middle of a transaction (nothing
    // written), and the next call works again on a new connection.
    void connessioneTagliata() {
        RICHIEDE_SERVER();
        ArchivioServer a;
        scriviNumero(a.uri(), 3, 10);
        const QString tagliaTutte =
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                           "datname = current_database() AND pid <> pg_backend_pid()");
        // Cut while idle in the pool: the next call reconnects without an error.
        {
            RigaTenuta taglia(a.uri(), tagliaTutte);
            QVERIFY(taglia.aperta());
        }
        QCOMPARE(leggiNumero(a.uri(), 3), 10);
        // Cut in the middle of an edit: 3043, and the row is as it was.
        Cursore c;
        c.impostaDatabase(a.file(nomi::FileQVRB));
        c.impostaOrigine(nomi::querySelezionaTutto(nomi::tabNumeriCode(3)));
        c.aggiorna(true);
        {
            RigaTenuta taglia(a.uri(), tagliaTutte);
            QVERIFY(taglia.aperta());
        }
        c.modifica();
        c.assegna(nomi::CampoNumeroA1, 11);
        QCOMPARE(numeroErrore([&] { c.salva(); }), Err::ErroreDiscoRete);
        QVERIFY(!c.aperto());
        QCOMPARE(leggiNumero(a.uri(), 3), 10);
        scriviNumero(a.uri(), 3, 12);
        QCOMPARE(leggiNumero(a.uri(), 3), 12);
    }

    // A counter row whose text no number comes from: refused by number, and nothing written by the
    // refused draw (the lines that do read, their draws and rewrites run in the counter's own
    // test, on both engines).
    void contatoreIlleggibile_data() {
        QTest::addColumn<QString>("valore");
        QTest::addColumn<int>("errore");
        QTest::newRow("vuoto") << "" << 62;
        QTest::newRow("testo") << "abc\r\n" << 13;
        QTest::newRow("oltre 32 bit") << "99999999999\r\n" << 6;
    }
    void contatoreIlleggibile() {
        RICHIEDE_SERVER();
        QFETCH(QString, valore);
        QFETCH(int, errore);
        ArchivioServer a;
        esegui(a.file(nomi::FileQVR),
               QStringLiteral("UPDATE nr4all SET valore = '%1'").arg(valore));
        QCOMPARE(numeroErrore([&] { contatore::leggiLong(a.contatore()); }), errore);
        QCOMPARE(numeroErrore([&] { contatore::preleva(a.contatore(), false); }), errore);
        QCOMPARE(interroga(a.file(nomi::FileQVR), QStringLiteral("SELECT valore FROM nr4all"))
                     .toString(),
                 valore);
    }

    void erroriDelContatore_data() {
        QTest::addColumn<QString>("guasto");
        QTest::addColumn<int>("numero");
        QTest::newRow("riga mancante") << "DELETE FROM qvr.nr4all" << 53;
        QTest::newRow("tabella mancante") << "DROP TABLE qvr.nr4all" << 53;
        QTest::newRow("schema mancante") << "DROP SCHEMA qvr CASCADE" << 53;
        QTest::newRow("server irraggiungibile") << "porta" << 76;
        QTest::newRow("database mancante") << "database" << 76;
    }
    void erroriDelContatore() {
        RICHIEDE_SERVER();
        QFETCH(QString, guasto);
        QFETCH(int, numero);
        ArchivioServer a;
        QString percorso = a.contatore();
        if (guasto == QLatin1String("porta"))
            percorso = QStringLiteral("postgresql://qvr@127.0.0.1:1/x?connect_timeout=2\\") +
                       nomi::FileContatore;
        else if (guasto == QLatin1String("database"))
            percorso = unisciPercorso(server::uriConDatabase(a.uri(), QStringLiteral("qvr_manca")),
                                      nomi::FileContatore);
        else
            esegui(a.file(nomi::FileQVRA), guasto);
        QCOMPARE(numeroErrore([&] { contatore::leggiTesto(percorso); }), numero);
        QCOMPARE(numeroErrore([&] { contatore::preleva(percorso, false); }), numero);
        if (guasto == QLatin1String("DELETE FROM qvr.nr4all")) {
            // The set-number dialog's rewrite creates the missing counter, as it creates the file.
            contatore::scriviImpostazione(percorso, 5, 2);
            QCOMPARE(contatore::leggiLong(percorso), 5);
        }
    }

    // A row held by another station is error 70 after the bound, retried meanwhile; once free,
    // the draw goes on.
    void contatoreTenuto() {
        RICHIEDE_SERVER();
        ArchivioServer a;
        const int vecchio = contatore::limiteAttesa();
        contatore::impostaLimiteAttesa(300);
        {
            RigaTenuta altro(a.uri(), QStringLiteral("SELECT * FROM qvr.nr4all FOR UPDATE"));
            QVERIFY(altro.aperta());
            QElapsedTimer t;
            t.start();
            QCOMPARE(numeroErrore([&] { contatore::preleva(a.contatore(), false); }),
                     Err::AutorizzazioneNegata);
            QVERIFY(t.elapsed() >= 300);
            QCOMPARE(numeroErrore([&] { contatore::leggiTesto(a.contatore()); }),
                     Err::AutorizzazioneNegata);
        }
        contatore::impostaLimiteAttesa(2000);
        {
            // Held for a moment only, by a station in another thread: the draw waits for it.
            std::atomic<bool> tenuta{false};
            std::thread t([&] {
                RigaTenuta altro(a.uri(), QStringLiteral("SELECT * FROM qvr.nr4all FOR UPDATE"));
                tenuta = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                altro.rilascia();
            });
            while (!tenuta)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QElapsedTimer attesa;
            attesa.start();
            QCOMPARE(contatore::preleva(a.contatore(), false), 1);
            QVERIFY(attesa.elapsed() >= 100);
            t.join();
        }
        contatore::impostaLimiteAttesa(vecchio);
    }

    // Many draws at once from threads of their own (each its own connections): every number
    // exactly once.
    void preleviConcorrenti() {
        RICHIEDE_SERVER();
        ArchivioServer a;
        constexpr int Fili = 6;
        constexpr int Prelievi = 150;
        std::vector<std::vector<qint32>> presi(Fili);
        std::atomic<int> errori{0};
        std::vector<std::thread> fili;
        for (int f = 0; f < Fili; ++f)
            fili.emplace_back([&, f] {
                for (int i = 0; i < Prelievi; ++i) {
                    try {
                        presi[f].push_back(contatore::preleva(a.contatore(), false));
                    } catch (const ErroreQvr&) {
                        ++errori;
                    }
                }
                server::chiudiConnessioni();
            });
        for (auto& t : fili)
            t.join();
        QCOMPARE(errori.load(), 0);
        QSet<qint32> tutti;
        for (const auto& v : presi)
            for (qint32 n : v)
                tutti.insert(n);
        QCOMPARE(tutti.size(), Fili * Prelievi);
        QCOMPARE(contatore::leggiLong(a.contatore()), Fili * Prelievi);
    }

    // On a server, with a password in the address (the test server lets the user in without
    // one, so the address still works): the errors of the counter and of a missing table never
    // show it; a new day on an archive without the counter row makes the row at 0, and one with
    // a table missing stops before anything changed.
    void passwordENuovaGiornataSulServer() {
        RICHIEDE_SERVER();
        ArchivioServer a;
        QString uri = a.uri();
        uri.replace(QStringLiteral("://qvr@"), QStringLiteral("://qvr:segreta@"));
        QVERIFY2(uri != a.uri(), qPrintable(a.uri()));
        const QString contatoreUri = fileArchivio(uri, nomi::FileContatore);
        esegui(a.file(nomi::FileQVRA), QStringLiteral("UPDATE qvr.nr4all SET valore = 'x'"));
        QString dettaglio;
        QCOMPARE(numeroErrore([&] { contatore::leggiLong(contatoreUri); }, &dettaglio),
                 Err::TipoNonCorrispondente);
        QVERIFY2(!dettaglio.contains(QStringLiteral("segreta")), qPrintable(dettaglio));
        QVERIFY2(dettaglio.contains(QStringLiteral("qvr:***@")), qPrintable(dettaglio));

        esegui(a.file(nomi::FileQVRA), QStringLiteral("DELETE FROM qvr.nr4all"));
        esegui(a.file(nomi::FileQVRB), QStringLiteral("DROP TABLE [NumeriCode4]"));
        esegui(a.file(nomi::FileTotem), QStringLiteral("UPDATE [Numerazione] SET [P11] = 7"));
        QCOMPARE(numeroErrore([&] { giornata::nuovaGiornata(uri); }, &dettaglio),
                 Err::TabellaNonTrovata);
        QVERIFY2(!dettaglio.contains(QStringLiteral("segreta")), qPrintable(dettaglio));
        QCOMPARE(
            interroga(a.file(nomi::FileTotem), QStringLiteral("SELECT [P11] FROM [Numerazione]"))
                .toInt(),
            7);
        QCOMPARE(contatoreGrezzo(a.contatore()), QByteArray("<mancante>"));

        esegui(
            a.file(nomi::FileQVRB),
            QStringLiteral("CREATE TABLE [NumeriCode4] ([qvr_riga] bigint GENERATED ALWAYS AS "
                           "IDENTITY, [NumeroA1] double precision, [StatoN1] bigint, [F1] text)"));
        esegui(a.file(nomi::FileQVRB), QStringLiteral("INSERT INTO [NumeriCode4] ([NumeroA1], "
                                                      "[StatoN1], [F1]) VALUES (8, 3, 'T')"));
        for (int volta = 0; volta < 2; ++volta) {
            giornata::nuovaGiornata(uri);
            QCOMPARE(contatoreGrezzo(a.contatore()), QByteArray("0\r\n"));
            QCOMPARE(leggiNumero(a.uri(), 4), 0);
        }
    }

    // A folder to the server and back: every field, the second row and the counter's text
    // travel; a difference made afterwards is found and named.
    void copiaTraMotori() {
        RICHIEDE_SERVER();
        QTemporaryDir dir;
        const QString cartella = dir.path() + QStringLiteral("/origine");
        OpzioniArchivio o;
        o.modi[1] = QStringLiteral("SG");
        o.totem = true;
        creaArchivio(cartella, o);
        esegui(cartella + QStringLiteral("/QVRB.mdb"),
               QStringLiteral("UPDATE NumeriCode4 SET NumeroA1=17, F1='T'"));
        esegui(cartella + QStringLiteral("/QVRB.mdb"),
               QStringLiteral("INSERT INTO NumeriCode4 VALUES (3, 2, 'X')"));
        esegui(cartella + QStringLiteral("/QVR.mdb"),
               QStringLiteral("UPDATE Utenti SET Nominativo=NULL WHERE id=2"));
        qvr::test::scriviFile(cartella + QStringLiteral("/Nr4All.txt"), "0,1,3\r\n");
        DatabaseProva db;
        copiaArchivio(cartella, db.uri(), false);
        QCOMPARE(confrontaArchivi(cartella, db.uri()), QStringList());
        QCOMPARE(leggiNumero(db.uri(), 4), 17);
        QCOMPARE(contatore::leggiLong(fileArchivio(db.uri(), nomi::FileContatore)), 0);
        // Not over an existing archive unless asked.
        QCOMPARE(numeroErrore([&] { copiaArchivio(cartella, db.uri(), false); }),
                 Err::AccessoNegato);
        const QString ritorno = dir.path() + QStringLiteral("/ritorno");
        copiaArchivio(db.uri(), ritorno, false);
        QCOMPARE(confrontaArchivi(db.uri(), ritorno), QStringList());
        QCOMPARE(qvr::test::contenuto(ritorno + QStringLiteral("/Nr4All.txt")),
                 QByteArray("0,1,3\r\n"));
        QCOMPARE(interroga(ritorno + QStringLiteral("/QVRB.mdb"),
                           QStringLiteral("SELECT F1 FROM NumeriCode4 ORDER BY rowid DESC"))
                     .toString(),
                 QStringLiteral("X"));
        scriviNumero(db.uri(), 9, 5);
        const QStringList differenze = confrontaArchivi(db.uri(), ritorno);
        QCOMPARE(differenze.size(), 2); // NumeroA1 and StatoN1
        QVERIFY2(differenze.first().contains(QStringLiteral("NumeriCode9 riga 1 NumeroA1: 5 / 0")),
                 qPrintable(differenze.join(u'\n')));
        // A source that cannot be read leaves the destination alone.
        QCOMPARE(numeroErrore([&] {
                     copiaArchivio(dir.path() + QStringLiteral("/manca"),
                                   dir.path() + QStringLiteral("/nuova"), false);
                 }),
                 Err::PercorsoNonValido);
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/nuova")));
    }
};

QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
