#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tessora"));
    QApplication::setApplicationName(QStringLiteral("Tessora"));

    tessora::MainWindow window;
    window.show();
    return app.exec();
}
