// Build tool: renders the scalable icon to a square PNG of the given size, for the
// icon theme's fixed-size folders. Usage: kurvane_render_icon ICON.svg SIZE OUT.png
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);  // for Qt's image format plugins (the SVG one comes with libqt6svg6)
    if (argc != 4) {
        std::fprintf(stderr, "usage: kurvane_render_icon ICON.svg SIZE OUT.png\n");
        return EXIT_FAILURE;
    }
    bool sizeOk = false;
    const int size = QString::fromLocal8Bit(argv[2]).toInt(&sizeOk);
    if (!sizeOk || size <= 0) {
        std::fprintf(stderr, "kurvane_render_icon: bad size %s\n", argv[2]);
        return EXIT_FAILURE;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    reader.setScaledSize(QSize(size, size));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "kurvane_render_icon: %s: %s\n", argv[1], qPrintable(reader.errorString()));
        return EXIT_FAILURE;
    }
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "kurvane_render_icon: cannot write %s\n", argv[3]);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
