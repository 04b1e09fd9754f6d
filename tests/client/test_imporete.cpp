// The archive path and station settings window.

#include "supporto.h"

#include "app/gestione.h"
#include "app/globali.h"
#include "dialogs/messaggi.h"
#include "dialogs/msgform.h"
#include "launcher/imporete.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace qvr;
using qvr::test::AmbienteProva;
using qvr::test::contenuto;
using qvr::test::scriviFile;
using qvr::test::UscitaIntercettata;

namespace {

struct MessaggioVisto {
    int volte = 0;
    QStringList righe; // visible lines of the last window
    bool conferma = false;
};

// Answers every message window that appears (until `fine` is set) with "C&hiudi", recording
// its visible lines.
std::shared_ptr<bool> rispondiAiMessaggi(MessaggioVisto* visto) {
    auto fine = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp); // freed with the application if the test ends first
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (*fine) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto* m = qobject_cast<MsgForm*>(QApplication::activeModalWidget());
        if (!m || !m->isVisible())
            return;
        ++visto->volte;
        visto->righe.clear();
        for (int i = 0; i < 2; ++i)
            if (m->Label2(i)->isVisible())
                visto->righe << m->Label2(i)->text();
        visto->conferma = m->PB1(1)->isVisible();
        m->PB1(0)->click();
    });
    timer->start(10);
    return fine;
}

} // namespace

class TestImpoRete : public QObject {
    Q_OBJECT

    QString m_scelta;
    int m_sceltePoste = 0;

private slots:
    void init() {
        ImpoRete::azzeraMemoria();
        messaggi::azzeraRegistro();
        m_sceltePoste = 0;
        ImpoRete::sceltaCartella = [this](QWidget* proprietario) {
            ++m_sceltePoste;
            // The chooser is owned by the settings window.
            if (!qobject_cast<ImpoRete*>(proprietario))
                return QStringLiteral("<proprietario errato>");
            return m_scelta;
        };
    }
    void cleanup() { ImpoRete::sceltaCartella = nullptr; }

    void controlliEDidascalie() {
        AmbienteProva ambiente({}, false);
        ImpoRete w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Impostazione Percorso di Rete"));
        QCOMPARE(w.findChild<QGroupBox*>("GroupBox1")->title(), QStringLiteral("Postazione"));
        QButtonGroup* gruppo = w.R1(0)->group();
        QVERIFY(gruppo);
        for (int i = 0; i < 10; ++i) {
            auto* r = w.findChild<QRadioButton*>(QStringLiteral("R1_%1").arg(i));
            QVERIFY(r);
            QCOMPARE(r->text(), QStringLiteral("Postazione %1").arg(i + 1));
            QCOMPARE(r->group(), gruppo);
            QVERIFY(!r->isChecked());
        }
        QCOMPARE(w.findChild<QLabel*>("Label1")->text(), QStringLiteral("Percorso archivi"));
        QCOMPARE(w.findChild<QLabel*>("txtshortcutdir")->text(),
                 QStringLiteral("Percorso da impostare!"));
        QCOMPARE(w.findChild<QPushButton*>("cbt_0")->text(), QStringLiteral("C&hiudi"));
        QCOMPARE(w.findChild<QPushButton*>("cbt_1")->text(),
                 QStringLiteral("&Impostazione percorso Server"));
        QCOMPARE(w.findChild<QPushButton*>("cbt_2")->text(), QStringLiteral("&Salva"));
        auto* immagine = w.findChild<QLabel*>("Image1");
        QVERIFY(immagine && !immagine->pixmap().isNull());
        QVERIFY(!immagine->accessibleName().isEmpty());

        // One group: choosing a second station drops the first.
        w.R1(2)->click();
        w.R1(9)->click();
        QVERIFY(!w.R1(2)->isChecked());
        QVERIFY(w.R1(9)->isChecked());
    }

    void primoAvvioSenzaFile() {
        AmbienteProva ambiente({}, false);
        const QString file = ambiente.cartella() + "/percorsi.txt";
        ImpoRete w;
        w.show();
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("Percorso da impostare!"));

        // "&Salva" at once: refused with its message, nothing written, the window stays.
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        w.cbt(2)->click();
        QCOMPARE(visto.volte, 1);
        QCOMPARE(visto.righe, QStringList{"Selezionare un Percorso per gli archivi !"});
        QVERIFY(!visto.conferma);
        QVERIFY(!QFile::exists(file));
        QVERIFY(w.isVisible());
        QVERIFY(!w.salvato());

        // A folder and a station: written, both confirmation lines, then the window closes.
        m_scelta = ambiente.archivio();
        w.cbt(1)->click();
        QCOMPARE(w.txtshortcutdir()->text(), ambiente.archivio());
        QVERIFY(!QFile::exists(file)); // browsing never writes
        w.R1(2)->click();
        w.cbt(2)->click();
        *fine = true;
        QCOMPARE(contenuto(file), ("\"" + ambiente.archivio() + "\",3\r\n").toUtf8());
        QCOMPARE(visto.volte, 2);
        QCOMPARE(visto.righe, (QStringList{"Percorso /postazione impostate correttamente !",
                                           "Riavviare modulo Client Quorvane 3 !"}));
        QVERIFY(!visto.conferma);
        QCOMPARE(RispostaMsg, qint16(7));
        QVERIFY(!w.isVisible());
        QVERIFY(w.salvato());
        QCOMPARE(ImpoRete::cartellaMemorizzata(), ambiente.archivio());
        QCOMPARE(ImpoRete::postazioneMemorizzata(), qint16(3));
        QVERIFY(messaggi::registro().isEmpty()); // no standard message box on the way
    }

    void postazioneDieciScrive10() {
        AmbienteProva ambiente({}, false);
        ImpoRete w;
        w.show();
        m_scelta = QStringLiteral("/srv/qvr");
        w.cbt(1)->click();
        w.R1(9)->click();
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        w.cbt(2)->click();
        *fine = true;
        QCOMPARE(contenuto("percorsi.txt"), QByteArray("\"/srv/qvr\",10\r\n"));
    }

    // A server address typed in: a valid URI is shown and saved as the archive value, exactly
    // as written; anything else is refused with a message and the shown value stays.
    void indirizzoDelServer_data() {
        QTest::addColumn<QString>("scritto");
        QTest::addColumn<bool>("accettato");
        QTest::newRow("uri") << "postgresql://qvr@srv:5432/ufficio1" << true;
        QTest::newRow("due host") << "postgres://a:5432,b:5433/u?target_session_attrs=read-write"
                                  << true;
        QTest::newRow("spazi intorno") << "  postgresql://srv/u  " << true;
        QTest::newRow("non un uri") << "srv/ufficio1" << false;
        QTest::newRow("porta non numerica") << "postgresql://srv:x/u" << false;
        QTest::newRow("annullato") << "" << false;
    }
    void indirizzoDelServer() {
        QFETCH(QString, scritto);
        QFETCH(bool, accettato);
        AmbienteProva ambiente({}, false);
        ImpoRete w;
        w.show();
        m_scelta = QStringLiteral("/srv/qvr");
        w.cbt(1)->click();
        QString proposto;
        ImpoRete::sceltaServer = [&](QWidget*, const QString& attuale) {
            proposto = attuale;
            return scritto;
        };
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        w.cbtServer()->click();
        QCOMPARE(proposto, QStringLiteral("postgresql://")); // a folder is not offered as one
        const bool avvisato = visto.volte == 1;
        QCOMPARE(avvisato, !accettato && !scritto.isEmpty());
        if (avvisato)
            QCOMPARE(visto.righe.value(0), QStringLiteral("Indirizzo del server non valido !"));
        QCOMPARE(w.txtshortcutdir()->text(),
                 accettato ? scritto.trimmed() : QStringLiteral("/srv/qvr"));
        w.R1(2)->click();
        w.cbt(2)->click();
        *fine = true;
        ImpoRete::sceltaServer = nullptr;
        QCOMPARE(contenuto("percorsi.txt"),
                 QStringLiteral("\"%1\",3\r\n")
                     .arg(accettato ? scritto.trimmed() : QStringLiteral("/srv/qvr"))
                     .toUtf8());
    }

    // An address with a password: the window shows it masked, also when it reads it back from
    // percorsi.txt; the file keeps the whole address and only its owner may read it; the address
    // offered again without its password and given back unchanged keeps the password.
    void indirizzoConPasswordMascherato() {
        AmbienteProva ambiente({}, false);
        const QString intero = QStringLiteral("postgresql://qvr:se/gr?e@ta@srv/u?password=x");
        const QString mascherato = QStringLiteral("postgresql://qvr:***@srv/u?password=***");
        ImpoRete w;
        w.show();
        QStringList proposti;
        QString risposta = intero;
        ImpoRete::sceltaServer = [&](QWidget*, const QString& attuale) {
            proposti << attuale;
            return risposta;
        };
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        w.cbtServer()->click();
        QCOMPARE(w.txtshortcutdir()->text(), mascherato);
        risposta = mascherato; // the operator confirms what is offered
        w.cbtServer()->click();
        QCOMPARE(proposti, (QStringList{"postgresql://", mascherato}));
        QCOMPARE(w.txtshortcutdir()->text(), mascherato);
        // Another server with the masked password left in: refused, the address stays.
        risposta = QString(mascherato).replace(QStringLiteral("@srv/"), QStringLiteral("@altro/"));
        w.cbtServer()->click();
        QCOMPARE(visto.volte, 1);
        QCOMPARE(visto.righe.value(0), QStringLiteral("Indirizzo del server non valido !"));
        QCOMPARE(w.txtshortcutdir()->text(), mascherato);
        w.R1(0)->click();
        w.cbt(2)->click();
        *fine = true;
        ImpoRete::sceltaServer = nullptr;
        QCOMPARE(contenuto("percorsi.txt"), QStringLiteral("\"%1\",1\r\n").arg(intero).toUtf8());
        QCOMPARE(QFile::permissions("percorsi.txt"),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);

        ImpoRete riletta;
        riletta.show();
        QCOMPARE(riletta.txtshortcutdir()->text(), mascherato);
        QCOMPARE(ImpoRete::cartellaMemorizzata(), intero);
    }

    void fileEsistenteNessunaPostazioneScelta() {
        AmbienteProva ambiente({}, false);
        scriviFile("percorsi.txt", "\"/mnt/archivio\",7\r\n");
        ImpoRete w;
        w.show();
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("/mnt/archivio"));
        QCOMPARE(PostazioneTesto, QStringLiteral("7")); // read on activation
        for (int i = 0; i < 10; ++i)
            QVERIFY(!w.R1(i)->isChecked()); // the stored station is never shown
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        w.cbt(2)->click();
        *fine = true;
        // No earlier save in this run: station 0.
        QCOMPARE(contenuto("percorsi.txt"), QByteArray("\"/mnt/archivio\",0\r\n"));
        QVERIFY(w.salvato());
    }

    void postazioneMemorizzataPerTuttaLaSessione() {
        AmbienteProva ambiente({}, false);
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        {
            ImpoRete w;
            w.show();
            m_scelta = QStringLiteral("/a");
            w.cbt(1)->click();
            w.R1(3)->click();
            w.cbt(2)->click();
        }
        QCOMPARE(contenuto("percorsi.txt"), QByteArray("\"/a\",4\r\n"));
        {
            // A new window, no station chosen: the kept station of the earlier save.
            ImpoRete w;
            w.show();
            m_scelta = QStringLiteral("/b");
            w.cbt(1)->click();
            w.cbt(2)->click();
        }
        *fine = true;
        QCOMPARE(contenuto("percorsi.txt"), QByteArray("\"/b\",4\r\n"));
        QCOMPARE(visto.volte, 2);
    }

    void annullaERadice() {
        AmbienteProva ambiente({}, false);
        scriviFile("percorsi.txt", "\"/mnt/archivio\",2\r\n");
        ImpoRete w;
        w.show();
        m_scelta.clear(); // cancelled
        w.cbt(1)->click();
        QCOMPARE(m_sceltePoste, 1);
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("/mnt/archivio"));

        // The root keeps its separator, and is written as it stands.
        m_scelta = QDir::rootPath();
        w.cbt(1)->click();
        QCOMPARE(w.txtshortcutdir()->text(), QDir::toNativeSeparators(QDir::rootPath()));
        QVERIFY(w.txtshortcutdir()->text().endsWith(QDir::separator()));
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        w.cbt(2)->click();
        *fine = true;
        QCOMPARE(contenuto("percorsi.txt"),
                 ("\"" + QDir::toNativeSeparators(QDir::rootPath()) + "\",0\r\n").toUtf8());
    }

    void chiudiNonScriveNulla() {
        AmbienteProva ambiente({}, false);
        const QByteArray prima("\"/mnt/archivio\",5\r\n");
        scriviFile("percorsi.txt", prima);
        {
            ImpoRete w;
            w.show();
            m_scelta = QStringLiteral("/altrove");
            w.cbt(1)->click();
            w.R1(0)->click();
            w.cbt(0)->click();
            QVERIFY(!w.isVisible());
            QVERIFY(!w.salvato());
        }
        QCOMPARE(contenuto("percorsi.txt"), prima);
        {
            // The window's own close box.
            ImpoRete w;
            w.show();
            QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("/mnt/archivio"));
            w.cbt(1)->click();
            w.close();
            QVERIFY(!w.salvato());
        }
        QCOMPARE(contenuto("percorsi.txt"), prima);
        QCOMPARE(ImpoRete::postazioneMemorizzata(), qint16(0));
        QVERIFY(messaggi::registro().isEmpty());
    }

    void attivazioneRilegge() {
        AmbienteProva ambiente({}, false);
        scriviFile("percorsi.txt", "\"/uno\",1\r\n");
        ImpoRete w;
        w.show();
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("/uno"));

        scriviFile("percorsi.txt", "\"/due\"\r\n9\r\n");
        // An activation: a window of the program opened over this one closes.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto attiva = [&w] {
            MsgForm sopra(&w);
            sopra.Label2(0)->setText(QStringLiteral("sopra"));
            QTimer::singleShot(50, &sopra, [&sopra] { sopra.PB1(0)->click(); });
            sopra.exec();
        };
        attiva();
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("/due"));
        QCOMPARE(PostazioneTesto, QStringLiteral("9"));
        QCOMPARE(ImpoRete::cartellaMemorizzata(), QStringLiteral("/due"));

        // A damaged file (one value only), then no file: silent, the label keeps what it held.
        scriviFile("percorsi.txt", "\"/tre\"");
        attiva();
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("/due"));
        QFile::remove("percorsi.txt");
        attiva();
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("/due"));
        QVERIFY(messaggi::registro().isEmpty());
    }

    void scritturaFallitaRiportata() {
        AmbienteProva ambiente({}, false);
        // A folder where the settings file should be: it can be neither read nor replaced.
        QVERIFY(QDir().mkdir("percorsi.txt"));
        UscitaIntercettata uscita;
        ImpoRete w;
        w.show();
        QCOMPARE(w.txtshortcutdir()->text(), QStringLiteral("Percorso da impostare!"));
        m_scelta = QStringLiteral("/srv/qvr");
        w.cbt(1)->click();
        w.R1(1)->click();
        MessaggioVisto visto;
        auto fine = rispondiAiMessaggi(&visto);
        messaggi::impostaRispostaAutomatica(true);
        w.cbt(2)->click();
        messaggi::impostaRispostaAutomatica(false);
        *fine = true;
        QCOMPARE(uscita.volte(), 1);
        QCOMPARE(visto.volte, 0); // no confirmation of a save that failed
        QCOMPARE(messaggi::registro().size(), 1);
        QCOMPARE(messaggi::registro().first().icona, messaggi::Icona::Critica);
        QVERIFY(messaggi::registro().first().testo.contains("75"));
        QVERIFY(QFileInfo("percorsi.txt").isDir());
        QVERIFY(!w.salvato());
    }
};

QTEST_MAIN(TestImpoRete)
#include "test_imporete.moc"
