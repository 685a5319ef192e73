// The About box: logo, product name and version, and the maker.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;
class TClickLabel;

// The product's home page and the maker's mail address, set when building.
QString ProductHomePage();
QString ContactMailAddress();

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
    QPushButton* OKButton = nullptr;

private:
    void ProductLabelClick();
    void MakerLabelClick();
};

// Shows the About box modally in the given language.
void ShowAboutBox(std::uint32_t Locale, QWidget* Owner = nullptr);
