// The start-up baseline: a Qt program of ours that does nothing but show a status icon, as bare as
// a tray program gets. The start-up benchmark times it beside the client in the same run.

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap picture(22, 22);
    picture.fill(QColor(40, 90, 160));
    QSystemTrayIcon icon{QIcon(picture)};
    icon.setToolTip(QStringLiteral("baseline"));
    icon.show();
    return QApplication::exec();
}
