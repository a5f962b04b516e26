#pragma once

#include <QWidget>

#include "Clickable_QLabel.h"

class My_button;
class QGridLayout;

// Where the login-source chooser keeps the chosen source: 3 the service's own accounts, 2
// the forum. The default store is the account driver.
class LoginSourceStore
{
public:
    virtual ~LoginSourceStore();
    virtual void StoreSource(int source) = 0;
    // Stores the service's own accounts (source 3).
    virtual void StoreOwnAccounts() = 0;
};

// The chooser's popup: the own-service entry (3) and the forum entry (2).
class Ui_LoginSourceChooser_List : public QWidget
{
    Q_OBJECT

public:
    explicit Ui_LoginSourceChooser_List(QWidget* owner);
    Q_DISABLE_COPY_MOVE(Ui_LoginSourceChooser_List)

    My_button* OwnServiceButton() const;
    My_button* ForumButton() const;

signals:
    void signal_click_btn_login_from(int source);

public slots:
    void Slot_click_mbtn_login_from_Halm();
    void Slot_click_mbtn_login_from_bbs();

private:
    QGridLayout* m_grid = nullptr;
    My_button* m_ownService = nullptr;
    My_button* m_forum = nullptr;
    QWidget* m_owner;
};

// The 224 x 30 login-source selector: the chosen source's icon and an arrow that opens the
// list. A choice is stored and shown.
class Ui_LoginSourceChooser : public Clickable_QLabel
{
    Q_OBJECT

public:
    // store: not owned; null for the account driver.
    explicit Ui_LoginSourceChooser(QWidget* parent, LoginSourceStore* store = nullptr);
    ~Ui_LoginSourceChooser() override;
    Q_DISABLE_COPY_MOVE(Ui_LoginSourceChooser)

    void SetSourceIcon(int source);
    // Stores and shows the service's own accounts.
    void SelectDefaultSource();
    QString SourceIconPicture() const;
    Ui_LoginSourceChooser_List* List() const;

public slots:
    void Slot_click_this();
    void Slot_login_source_choosed(int source);

private:
    void InitUi();

    QGridLayout* m_grid = nullptr;
    QWidget* m_sourceIcon = nullptr;
    QWidget* m_arrow = nullptr;
    Ui_LoginSourceChooser_List* m_list = nullptr;
    QWidget* m_parent;
    LoginSourceStore* m_store;
    LoginSourceStore* m_ownStore = nullptr;
    QString m_iconPicture;
};
