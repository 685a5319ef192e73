// Build step: renders the product's SVG icon at the sizes the program shows it
// at and writes the pixels as a C++ source. The program then makes its icon
// from memory at start-up, with no SVG renderer or image decoder to load.
// Usage: twinpane_render_icon SVG OUTPUT.cpp SIZE...
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int Argc, char** Argv) {
    if (Argc < 4) {
        std::fputs("usage: twinpane_render_icon SVG OUTPUT.cpp SIZE...\n", stderr);
        return 2;
    }
    // No display is needed to draw into an image.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication App(Argc, Argv);
    QSvgRenderer Renderer(QString::fromLocal8Bit(Argv[1]));
    if (!Renderer.isValid()) {
        std::fprintf(stderr, "twinpane_render_icon: cannot read %s\n", Argv[1]);
        return 1;
    }
    QByteArray Source = "// Made by twinpane_render_icon from data/twinpane.svg; do not edit.\n"
                        "#include \"display/IconImages.h\"\n\nnamespace {\n";
    QByteArray Table = "const TIconImage IconImages[] = {\n";
    for (int I = 3; I < Argc; ++I) {
        const int Size = QByteArray(Argv[I]).toInt();
        if (Size <= 0 || Size > 1024) {
            std::fprintf(stderr, "twinpane_render_icon: bad size %s\n", Argv[I]);
            return 1;
        }
        QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
        Image.fill(Qt::transparent);
        QPainter Painter(&Image);
        Renderer.render(&Painter);
        Painter.end();
        Source += "const std::uint32_t Pixels" + QByteArray::number(Size) + "[] = {";
        for (int Y = 0; Y < Size; ++Y) {
            const auto* Line = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
            for (int X = 0; X < Size; ++X)
                Source += ((Y * Size + X) % 8 ? " 0x" : "\n    0x") +
                          QByteArray::number(Line[X], 16).rightJustified(8, '0') + ',';
        }
        Source += "\n};\n";
        Table += "    {" + QByteArray::number(Size) + ", Pixels" + QByteArray::number(Size) + "},\n";
    }
    Source += "} // namespace\n\n" + Table + "};\n\nconst int IconImageCount = " +
              QByteArray::number(Argc - 3) + ";\n";
    QFile Out(QString::fromLocal8Bit(Argv[2]));
    if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate) || Out.write(Source) != Source.size()) {
        std::fprintf(stderr, "twinpane_render_icon: cannot write %s\n", Argv[2]);
        return 1;
    }
    return 0;
}
