#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QGridLayout;
class QMouseEvent;

// The stage overlay (UI code 404): a dark translucent veil over the main window's content
// that shows one form at a time, centred, chosen by its key. Forms are created on first use
// and kept as the overlay's children: "PopupCommonWebUi" (the popup web page, reloaded with
// each request's text) and "FormUserKickedLogout" (the notice after the service ended the
// login). A request for any other key changes nothing and leaves the veil as it was.
//
// Requests arrive from the UI hub over a queued connection; dragging on the veil drags the
// main window. GUI thread only.
class StageLevelWidgetsContainer final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int UI_CODE = 404;

    // parent is the main window, whose content the veil covers.
    explicit StageLevelWidgetsContainer(QWidget* parent = nullptr);
    ~StageLevelWidgetsContainer() override;
    Q_DISABLE_COPY_MOVE(StageLevelWidgetsContainer)

    // Shows the key's form (created on first use) and hides the others; false, with nothing
    // changed, for a key that has no form.
    bool ShowForm(const QString& key, const QString& data);
    // The key's form once created; nullptr before or for a key without a form.
    QWidget* Form(const QString& key) const;
    // Forgets the created forms without deleting them.
    void ResetForms();

signals:
    void Signal_FreshWidgetsUI(QString key, QString data);

public slots:
    void Slot_ShowFormOnStageLevelByKeyName(QString _form_key_name, QString str_json_data);
    void Slot_CloseStageLevelWidgetsContainer();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void CreateForm(const QString& key);

    QGridLayout* m_layout;
    QPointer<QWidget> m_lastCreated;
    QWidget* m_mainWindow;
    QMap<QString, QPointer<QWidget>> m_forms;
};
