// The About box: logo, product name and version, the maker, and the details a
// bug report needs.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;
class TClickLabel;

// The product's home page and the maker's mail address, set when building.
QString ProductHomePage();
QString ContactMailAddress();

// What a bug report needs, as plain text: the program's and Qt's versions, the
// session, the desktop layer with its display server or compositor, the
// monitors and each clone's image. No window's title or contents.
QString DetailsForReport();

// Hands an address to the desktop, for web (http, https) and mail (mailto)
// addresses only. False when refused or when nothing took it.
bool OpenAddress(const QString& Address);

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* Owner = nullptr);
    void SetUILocale(std::uint32_t Locale);

    QLabel* ProductLogoImage = nullptr;
    TClickLabel* ProductLabel = nullptr;
    TClickLabel* MakerLabel = nullptr;
    QPushButton* CopyDetailsButton = nullptr;
    QPushButton* OKButton = nullptr;

private:
    void CopyDetailsButtonClick();
    void ProductLabelClick();
    void MakerLabelClick();
};

// Shows the About box modally in the given language.
void ShowAboutBox(std::uint32_t Locale, QWidget* Owner = nullptr);
