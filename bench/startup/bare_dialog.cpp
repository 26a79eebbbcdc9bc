// The peer of the window benchmark: a Qt Widgets program that shows one empty dialog of the
// launcher's starting size and does nothing else.
#include <QApplication>
#include <QDialog>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(640, 360);
    dialog.show();
    return app.exec();
}
