// The peer of the window benchmark: the same shape of program as the launcher, a Qt Widgets
// dialog of the launcher's starting size with a label in a layout, and nothing else.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(640, 360);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Starting in 5 s"), &dialog));
    dialog.show();
    return app.exec();
}
