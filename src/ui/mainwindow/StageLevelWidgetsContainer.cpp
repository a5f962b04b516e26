/*
 * A veil over the main window that shows at most one form, looked up by key in m_forms. Its two
 * keys are inserted with null values at construction, so contains() decides which keys are known.
 * A hub request raises the veil only after ShowForm succeeds. Each form's close signal hides the
 * whole veil.
 */
#include "StageLevelWidgetsContainer.h"

#include <QGridLayout>
#include <QMouseEvent>

#include "WidgetHelpers.h"

#include "FormUserKickedLogout.h"
#include "IntPopupCommonWebUi.h"
#include "UiDriverManager.h"

namespace {

const QString POPUP_KEY = QStringLiteral("PopupCommonWebUi");
const QString KICKED_KEY = QStringLiteral("FormUserKickedLogout");
constexpr int VEIL_MARGIN = 30;

} // namespace

StageLevelWidgetsContainer::StageLevelWidgetsContainer(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QGridLayout())
    , m_mainWindow(parent)
{
    SetWidgetColorAlpha(this, 3, 3, 3, 80, 0);
    SetGridLayoutNoSpacing(m_layout);
    m_layout->setColumnStretch(0, 1);
    // Columns 0 and 2 and rows 0 and 2 stretch equally around cell (1, 1), which holds the form,
    // so it stays centred; the side columns keep at least 30 px of veil.
    m_layout->setColumnMinimumWidth(0, VEIL_MARGIN);
    m_layout->setColumnStretch(1, 0);
    m_layout->setColumnStretch(2, 1);
    m_layout->setColumnMinimumWidth(2, VEIL_MARGIN);
    m_layout->setRowStretch(0, 1);
    m_layout->setRowStretch(1, 0);
    m_layout->setRowStretch(2, 1);
    setLayout(m_layout);

    m_forms.insert(POPUP_KEY, nullptr);
    m_forms.insert(KICKED_KEY, nullptr);

    UiDriverManager* hub = UiDriverManager::instance();
    connect(hub,
        &UiDriverManager::Signal_ShowFormOnStageLevelByKeyName,
        this,
        &StageLevelWidgetsContainer::Slot_ShowFormOnStageLevelByKeyName,
        Qt::QueuedConnection);
    hide();
    hub->RegisterUi(this, UI_CODE);
}

StageLevelWidgetsContainer::~StageLevelWidgetsContainer() = default;

bool StageLevelWidgetsContainer::ShowForm(const QString& key, const QString& data)
{
    if (!m_forms.contains(key)) {
        return false;
    }
    // Every other created form is hidden. Entries whose form was never made, or was deleted, are
    // null and are skipped.
    for (auto it = m_forms.cbegin(); it != m_forms.cend(); ++it) {
        if (it.key() != key && it.value()) {
            it.value()->hide();
        }
    }
    if (!m_forms.value(key)) {
        CreateForm(key);
    }
    // This is emitted after creation, so a newly made popup, connected in CreateForm, already
    // receives the first request's data. The kicked-out form is not connected and gets nothing.
    emit Signal_FreshWidgetsUI(key, data);
    if (QWidget* form = m_forms.value(key)) {
        form->show();
    }
    return true;
}

QWidget* StageLevelWidgetsContainer::Form(const QString& key) const
{
    return m_forms.value(key);
}

void StageLevelWidgetsContainer::ResetForms()
{
    // Only the map's pointers are cleared. The forms stay children of the veil and in its layout,
    // and the next ShowForm for a key builds a new form beside them.
    m_lastCreated = nullptr;
    for (auto it = m_forms.begin(); it != m_forms.end(); ++it) {
        it.value() = nullptr;
    }
}

void StageLevelWidgetsContainer::Slot_ShowFormOnStageLevelByKeyName(QString _form_key_name, QString str_json_data)
{
    // A key without a form must not raise a veil that nothing could close.
    if (ShowForm(_form_key_name, str_json_data)) {
        show();
        raise();
    }
}

void StageLevelWidgetsContainer::Slot_CloseStageLevelWidgetsContainer()
{
    hide();
}

void StageLevelWidgetsContainer::mousePressEvent(QMouseEvent* event)
{
    UiDriverManager::instance()->MainWindowMousePress(event);
}

void StageLevelWidgetsContainer::mouseMoveEvent(QMouseEvent* event)
{
    UiDriverManager::instance()->MainWindowMouseMove(event);
}

void StageLevelWidgetsContainer::mouseReleaseEvent(QMouseEvent* event)
{
    UiDriverManager::instance()->MainWindowMouseRelease(event);
}

void StageLevelWidgetsContainer::CreateForm(const QString& key)
{
    QWidget* form = nullptr;
    if (key == POPUP_KEY) {
        auto* popup = new IntPopupCommonWebUi(this);
        connect(popup,
            &IntPopupCommonWebUi::signal_close_clicked,
            this,
            &StageLevelWidgetsContainer::Slot_CloseStageLevelWidgetsContainer);
        connect(this, &StageLevelWidgetsContainer::Signal_FreshWidgetsUI, popup, &IntPopupCommonWebUi::Slot_ReloadThisUI);
        form = popup;
    } else if (key == KICKED_KEY) {
        auto* kicked = new FormUserKickedLogout(this);
        connect(kicked,
            &FormUserKickedLogout::signal_close_clicked,
            this,
            &StageLevelWidgetsContainer::Slot_CloseStageLevelWidgetsContainer);
        form = kicked;
    } else {
        return;
    }
    m_lastCreated = form;
    // Every form goes into the same centre cell; only one shows at a time because ShowForm hides
    // the rest.
    m_layout->addWidget(form, 1, 1);
    m_forms.insert(key, form);
}
