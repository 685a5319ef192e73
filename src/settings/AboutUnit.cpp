#include "AboutUnit.h"

#include "display/RowControlsUnit.h"
#include "display/SharedUnit.h"
#include "l10n/Localizer.h"
#include "platform/Platform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#ifndef TWINPANE_HOME_PAGE
#define TWINPANE_HOME_PAGE "https://twinpane.example.org/"
#endif
#ifndef TWINPANE_VERSION
#define TWINPANE_VERSION "2.1"
#endif
#ifndef TWINPANE_CONTACT_MAIL
#define TWINPANE_CONTACT_MAIL "support@twinpane.example.org"
#endif

QString ProductHomePage() {
    return QStringLiteral(TWINPANE_HOME_PAGE);
}
QString ContactMailAddress() {
    return QStringLiteral(TWINPANE_CONTACT_MAIL);
}

QString DetailsForReport() {
    QString Text = QStringLiteral("Twinpane " TWINPANE_VERSION "\n");
    Text += QStringLiteral("Qt %1 (built with %2), platform %3\n")
                .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
                     QGuiApplication::platformName());
    const auto Variable = [](const char* Name) { return QString::fromLocal8Bit(qgetenv(Name)); };
    Text += QStringLiteral("Session: %1, desktop %2\n")
                .arg(Variable("XDG_SESSION_TYPE"), Variable("XDG_CURRENT_DESKTOP"));
    Text += QString::fromStdU16String(Platform::DetailsForReport());
    const auto Screens = QGuiApplication::screens();
    for (int I = 0; I < Screens.size(); ++I) {
        const QScreen* S = Screens[I];
        const QRect G = S->geometry();
        Text += QStringLiteral("Screen %1: %2, %3 x %4 at %5,%6, scale %7, %8 Hz\n")
                    .arg(I + 1)
                    .arg(S->name())
                    .arg(G.width())
                    .arg(G.height())
                    .arg(G.x())
                    .arg(G.y())
                    .arg(S->devicePixelRatio())
                    .arg(S->refreshRate(), 0, 'f', 1);
    }
    return Text;
}

bool OpenAddress(const QString& Address) {
    // Strict parsing makes a malformed address invalid instead of silently repaired, so the check
    // below refuses it. An address without a scheme is refused too.
    const QUrl Url(Address, QUrl::StrictMode);
    const QString Scheme = Url.scheme().toLower();
    if (!Url.isValid() || (Scheme != u"http" && Scheme != u"https" && Scheme != u"mailto"))
        return false;
    return QDesktopServices::openUrl(Url);
}

TAboutForm::TAboutForm(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Twinpane"));
    setFixedSize(362, 217);
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - rect().center());

    const auto MakeBevel = [this](const char* Name, QRect Bounds) {
        auto* Bevel = new QFrame(this);
        Bevel->setObjectName(QString::fromUtf8(Name));
        Bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Bevel->setGeometry(Bounds);
        return Bevel;
    };
    MakeBevel("Bevel1", {8, 8, 346, 170});
    MakeBevel("Bevel2", {24, 24, 42, 42});

    ProductLogoImage = new QLabel(this);
    ProductLogoImage->setObjectName(QStringLiteral("ProductLogoImage"));
    ProductLogoImage->setGeometry(24, 24, 42, 42);
    ProductLogoImage->setAlignment(Qt::AlignCenter);
    ProductLogoImage->setPixmap(ProductIcon().pixmap(32, 32));

    ProductLabel = new TClickLabel(QStringLiteral("Twinpane " TWINPANE_VERSION), this);
    ProductLabel->setObjectName(QStringLiteral("ProductLabel"));
    ProductLabel->setGeometry(88, 24, 180, 17);
    ProductLabel->setCursor(Qt::PointingHandCursor);
    QFont Bold(QStringLiteral("Segoe UI"));
    Bold.setStyleHint(QFont::SansSerif);
    Bold.setPointSize(9);
    Bold.setBold(true);
    ProductLabel->setFont(Bold); // its own font: the dialog's font does not replace it
    QPalette Black = ProductLabel->palette();
    Black.setColor(QPalette::WindowText, Qt::black);
    ProductLabel->setPalette(Black);
    connect(ProductLabel, &TClickLabel::clicked, this, &TAboutForm::ProductLabelClick);

    MakerLabel = new TClickLabel(QStringLiteral("Copyright \u00a9 Kestrelon"), this);
    MakerLabel->setObjectName(QStringLiteral("MakerLabel"));
    MakerLabel->setGeometry(88, 51, 250, 17);
    MakerLabel->setCursor(Qt::PointingHandCursor);
    connect(MakerLabel, &TClickLabel::clicked, this, &TAboutForm::MakerLabelClick);

    CopyDetailsButton = new QPushButton(QStringLiteral("&Copy details"), this);
    CopyDetailsButton->setObjectName(QStringLiteral("CopyDetailsButton"));
    CopyDetailsButton->setGeometry(8, 184, 110, 25);
    CopyDetailsButton->setToolTip(
        QStringLiteral("Puts what a bug report needs to know of this desktop on the clipboard"));
    connect(CopyDetailsButton, &QPushButton::clicked, this, &TAboutForm::CopyDetailsButtonClick);

    OKButton = new QPushButton(QStringLiteral("&OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(264, 184, 89, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutForm::SetUILocale(std::uint32_t Locale) {
    QFont Font = font();
    SetIconTitleFont(Font);
    setFont(Font);
    LocalizeForm(this, Locale);
    // A longer caption widens the button leftwards; its right edge stays.
    const int Right = OKButton->geometry().right() + 1;
    OKButton->resize(FittedWidth(OKButton, 89), OKButton->height());
    OKButton->move(Right - OKButton->width(), OKButton->y());
    CopyDetailsButton->resize(FittedWidth(CopyDetailsButton, 110), CopyDetailsButton->height());
}

void TAboutForm::CopyDetailsButtonClick() {
    QGuiApplication::clipboard()->setText(DetailsForReport());
}

void TAboutForm::ProductLabelClick() {
    OpenAddress(ProductHomePage());
}

void TAboutForm::MakerLabelClick() {
    // The prefix supplies the scheme OpenAddress requires; a bare mail address would be refused.
    OpenAddress(QStringLiteral("mailto:") + ContactMailAddress());
}

void ShowAboutBox(std::uint32_t Locale, QWidget* Owner) {
    TAboutForm Form(Owner);
    // Must precede exec(), which returns only once the dialog is closed.
    Form.SetUILocale(Locale);
    Form.exec();
}
