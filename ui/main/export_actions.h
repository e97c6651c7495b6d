#pragma once
// The menu's "Экспорт" and the settings page's data-quality check: the handlers run the
// exports of the reports layer and show their outcome.
#include <QObject>
#include <QString>
#include <functional>

class MainHost;
class QWidget;

class ExportActions : public QObject {
    Q_OBJECT
public:
    // Hands a saved file to the desktop; false when nothing could open it.
    using Opener = std::function<bool(const QString& path)>;

    // `window` parents the message boxes; `host` lends the progress strip.
    ExportActions(MainHost* host, QWidget* window, Opener open = {});

public slots:
    // Exports the organisation's patients and opens the file, or says why there is none;
    // when the desktop cannot open it, says where it was saved.
    void btnExportClick();
    // Register-wide counts of suspicious records, then the distinct persons per organisation
    // into the statistics workbook.
    void PngSpeedButton1Click();

private:
    MainHost* fHost;
    QWidget* fWindow;
    Opener fOpen;
};
