#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Chorvanta Client");
    QMainWindow window;
    window.setWindowTitle("Chorvanta Client");
    window.resize(250, 432);
    window.show();
    return QApplication::exec();
}
