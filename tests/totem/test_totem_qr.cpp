// The ticket's QR code: the server's public address in the kiosk's settings, the ESC/POS QR
// command's bytes, the image on the CUPS page, and the kiosk printing the code the recorder
// will journal for that ticket (or nothing at all without an address or a journal's key).
#include "registro/codice_biglietto.h"
#include "registro/deposito.h"
#include "supporto.h"
#include "totem/chiosco.h"
#include "totem/impostazioni_totem.h"
#include "totem/stampa.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace qvr;
using namespace qvr::test;
using namespace qvr::totem;

namespace {

const QString Indirizzo = QStringLiteral("http://192.168.1.5:8080");

DatiBiglietto datiProva(const QString& qr) {
    return DatiBiglietto{QStringLiteral("Comune di Prova"),
                         QStringLiteral("Anagrafe"),
                         57,
                         3,
                         QDateTime(QDate(2026, 12, 9), QTime(10, 42)),
                         qr};
}

// The page's height in points, from the PDF's MediaBox.
double altezzaPagina(const QByteArray& pdf) {
    const QRegularExpression re(QStringLiteral("/MediaBox \\[0 0 [0-9.]+ ([0-9.]+)\\]"));
    return re.match(QString::fromLatin1(pdf)).captured(1).toDouble();
}

} // namespace

class TestTotemQr : public QObject {
    Q_OBJECT
private slots:
    void indirizzo_data();
    void indirizzo();
    void comandoEscPos();
    void matrice();
    void paginaCups();
    void chiosco_data();
    void chiosco();
};

void TestTotemQr::indirizzo_data() {
    QTest::addColumn<QString>("testo");
    QTest::addColumn<bool>("valido");
    QTest::newRow("vuoto: nessun QR") << "" << true;
    QTest::newRow("http con porta") << "http://192.168.1.5:8080" << true;
    QTest::newRow("https con percorso") << "https://code.ufficio.example/qvr/" << true;
    QTest::newRow("senza schema") << "192.168.1.5:8080" << false;
    QTest::newRow("ftp") << "ftp://server" << false;
    QTest::newRow("senza server") << "http://" << false;
    QTest::newRow("spazio") << "http://a b" << false;
    QTest::newRow("parametri") << "http://server/?x=1" << false;
    QTest::newRow("password") << "http://utente:segreto@server" << false;
    QTest::newRow("lettere accentate") << "http://città.example" << false;
    QTest::newRow("troppo lungo") << "http://s/" + QString(200, u'a') << false;
}

void TestTotemQr::indirizzo() {
    QFETCH(QString, testo);
    QFETCH(bool, valido);
    QCOMPARE(indirizzoNonValido(testo).isEmpty(), valido);
    QCOMPARE(indirizzoBiglietto(QStringLiteral("https://s/qvr//"), QStringLiteral("abc")),
             QStringLiteral("https://s/qvr/biglietto/abc"));
}

void TestTotemQr::comandoEscPos() {
    // GS ( k: model 2, module 6 dots, level M, the data stored (pL pH = length + 3), printed.
    const QByteArray atteso = QByteArray("\x1b"
                                         "a\x01"
                                         "\x1d(k\x04\x00"
                                         "1A2\x00"
                                         "\x1d(k\x03\x00"
                                         "1C\x06"
                                         "\x1d(k\x03\x00"
                                         "1E1"
                                         "\x1d(k\x06\x00"
                                         "1P0abc"
                                         "\x1d(k\x03\x00"
                                         "1Q0\n",
                                         48);
    QCOMPARE(escPosQr("abc", 6), atteso);
    // A length past 255 goes in two bytes.
    const QByteArray lungo = escPosQr(QByteArray(300, 'x'), 5);
    QVERIFY(lungo.contains(QByteArray("\x1d(k\x2f\x01"
                                      "1P0",
                                      8)));
    // On the ticket after its lines, only with an address; before the cut.
    const QByteArray con = escPosBiglietto(datiProva(Indirizzo + "/biglietto/abc"), 58);
    const qsizetype qr = con.indexOf(escPosQr((Indirizzo + "/biglietto/abc").toUtf8(), 5));
    QVERIFY(qr > con.indexOf("09/12/2026 10:42"));
    QVERIFY(qr < con.indexOf("\x1dV"));
    QVERIFY(con.contains("Segua il suo turno sul telefono"));
    QVERIFY(!escPosBiglietto(datiProva({}), 58).contains("\x1d(k"));
}

void TestTotemQr::matrice() {
    // 49 bytes at level M need version 4: 33 modules a side, the three finder squares at the
    // corners (a dark ring of 7, a light ring, a dark core of 3).
    const MatriceQr m = matriceQr(Indirizzo + QStringLiteral("/biglietto/abcdefghijklmnop"));
    QCOMPARE(m.lato, 33);
    for (const auto& [x0, y0] : {std::pair{0, 0}, {m.lato - 7, 0}, {0, m.lato - 7}}) {
        for (int i = 0; i < 7; ++i) {
            QVERIFY(m.scuro(x0 + i, y0) && m.scuro(x0 + i, y0 + 6));
            QVERIFY(m.scuro(x0, y0 + i) && m.scuro(x0 + 6, y0 + i));
        }
        QVERIFY(!m.scuro(x0 + 1, y0 + 1) && !m.scuro(x0 + 5, y0 + 5));
        QVERIFY(m.scuro(x0 + 3, y0 + 3) && m.scuro(x0 + 2, y0 + 4));
    }
    QCOMPARE(matriceQr({}).lato, 0);
}

void TestTotemQr::paginaCups() {
    // The page grows by the QR code's room; the code is drawn in its lower part, black modules
    // on white, about half of them dark.
    const QByteArray senza = pdfBiglietto(datiProva({}), 80);
    const QByteArray con = pdfBiglietto(datiProva(Indirizzo + "/biglietto/abcdefghijklmnop"), 80);
    const double mm = 72 / 25.4;
    QCOMPARE(qRound(altezzaPagina(senza) / mm), 100);
    QCOMPARE(qRound(altezzaPagina(con) / mm), 148);
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty())
        QSKIP("pdftoppm (poppler-utils) non installato: la pagina non si può rasterizzare");
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("b.pdf")));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(con) == con.size());
    f.close();
    QProcess p;
    p.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"),
                       QStringLiteral("-singlefile"), f.fileName(), dir.filePath("b")});
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    const QImage img(dir.filePath(QStringLiteral("b.png")));
    QVERIFY(!img.isNull());
    // Below the text lines (which end before 78 mm), in the middle 40 mm: the code's rows, up
    // to its quiet zone, then its caption.
    const int px = qRound(150 / 25.4);
    auto rigaScura = [&](int y) {
        for (int x = 20 * px; x < 60 * px; ++x)
            if (qGray(img.pixel(x, y)) < 128)
                return true;
        return false;
    };
    int primaRiga = 79 * px;
    while (primaRiga < img.height() && !rigaScura(primaRiga))
        ++primaRiga;
    int ultimaRiga = primaRiga;
    for (int y = primaRiga; y < img.height() && y - ultimaRiga < 2 * px; ++y)
        if (rigaScura(y))
            ultimaRiga = y;
    QVERIFY(primaRiga < img.height());
    // 33 modules of 10 dots at 300 dpi: 28 mm.
    const double latoMm = double(ultimaRiga - primaRiga) / px;
    QVERIFY2(latoMm > 25 && latoMm < 31, qPrintable(QString::number(latoMm)));
    // Its caption below, in black (a pen left off once drew it invisible).
    bool didascalia = false;
    for (int y = ultimaRiga + 2 * px; y < std::min(img.height(), ultimaRiga + 12 * px); ++y)
        didascalia = didascalia || rigaScura(y);
    QVERIFY(didascalia);
    int scuri = 0, tutti = 0;
    for (int y = primaRiga; y < primaRiga + qRound(latoMm * px * 0.9); ++y)
        for (int x = img.width() / 2 - 10 * px; x < img.width() / 2 + 10 * px; ++x) {
            ++tutti;
            scuri += qGray(img.pixel(x, y)) < 128;
        }
    QVERIFY2(scuri > tutti / 4 && scuri < tutti * 3 / 4,
             qPrintable(QStringLiteral("%1 di %2").arg(scuri).arg(tutti)));
}

void TestTotemQr::chiosco_data() {
    QTest::addColumn<QString>("indirizzo");
    QTest::addColumn<bool>("registro"); // the recorder has written the journal (its key)
    QTest::addColumn<bool>("qr");
    QTest::newRow("indirizzo e registro") << Indirizzo << true << true;
    QTest::newRow("senza indirizzo") << QString() << true << false;
    QTest::newRow("registro ancora mancante") << Indirizzo << false << false;
}

void TestTotemQr::chiosco() {
    QFETCH(QString, indirizzo);
    QFETCH(bool, registro);
    OpzioniArchivio o;
    o.totem = true;
    AmbienteProva amb(o);
    QByteArray chiave;
    if (registro) {
        const auto d = registro::deposito(amb.archivio());
        d->apriScrittura();
        chiave = d->chiaveBiglietti();
    }
    static const ImpostazioniTotem conPin = [] {
        ImpostazioniTotem s;
        s.impostaPin(QStringLiteral("4711"));
        return s;
    }();
    ImpostazioniTotem s = conPin;
    s.cartella = amb.archivio();
    s.servizi = {{QStringLiteral("Anagrafe"), 2}};
    s.indirizzo = indirizzo;
    Chiosco c(s);
    std::optional<DatiBiglietto> stampato;
    c.impostaStampa([&](const DatiBiglietto& d) {
        stampato = d;
        return EsitoStampa{true, 1, {}};
    });
    // The window's timer runs the check; here it is run once, by hand.
    QSignalSpy controllo(&c, &Chiosco::controlloFinito);
    c.controlla();
    QVERIFY(controllo.wait(10000));
    QVERIFY(c.premi(0));
    QTRY_VERIFY_WITH_TIMEOUT(stampato.has_value(), 10000);
    QCOMPARE(stampato->numero, 1);
    QFETCH(bool, qr);
    // The code the recorder gives ticket 1 of P2 today.
    QCOMPARE(stampato->qr,
             qr ? indirizzoBiglietto(indirizzo,
                                     registro::codiceBiglietto(chiave, QDate::currentDate(), 2, 1))
                : QString());
}

QTEST_MAIN(TestTotemQr)
#include "test_totem_qr.moc"
