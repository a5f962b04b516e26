#pragma once

#include <QString>

#include "Ui_BarWidgetFrame.h"

class My_button;
class QComboBox;
class QGridLayout;
class QLabel;
class Ui_PrinterPaperSourceSetting_ViewTable;

// The paper-source dialog: for one printer of this computer the user ties a paper size to
// one of the printer's paper sources (trays), and sees and deletes the saved pairs. Pairs are
// stored by the printer settings under the printer's code (its driver name as the local
// printer list gives it), the same place the web pages' paper-source commands use. Every
// save, delete or printer change ends with a reload of the list, so the list shows what is
// stored. The add button works only while both boxes hold an entry. Only Close shows; it
// hides the dialog. GUI thread only.
class Ui_PrinterPaperSourceSetting final : public Ui_BarWidgetFrame
{
    Q_OBJECT

public:
    Ui_PrinterPaperSourceSetting(int width, int height, const QString& title, QWidget* parent);
    Q_DISABLE_COPY_MOVE(Ui_PrinterPaperSourceSetting)

    // A printer this computer lists becomes the dialog's printer and its sources fill the
    // source box (none when the print system knows no trays of it); another name changes
    // nothing. The size box is filled once from the size-name table. The list always reloads.
    void SetPrinterName(const QString& printerName);
    void ReloadList();

    QString PrinterName() const;
    // The key of the printer's pairs; empty until a listed printer was chosen.
    QString PrinterCode() const;
    QComboBox* SizeBox() const;
    QComboBox* SourceBox() const;
    My_button* AddButton() const;
    Ui_PrinterPaperSourceSetting_ViewTable* List() const;

    void OnConfirm() override;

public slots:
    // Saves the pair of the two boxes' current entries for the printer, then reloads.
    void slot_save_paper_src();
    // Deletes the printer's pair of the size id, then reloads.
    void slot_del_saved_paper_src(int sizeId);

private:
    void InitUi();
    void UpdateAddButton();

    QGridLayout* m_mainGrid = nullptr;
    QGridLayout* m_firstRowGrid = nullptr;
    QGridLayout* m_secondRowGrid = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_sizeCaption = nullptr;
    QLabel* m_sourceCaption = nullptr;
    QComboBox* m_sizeBox = nullptr;
    QComboBox* m_sourceBox = nullptr;
    My_button* m_addButton = nullptr;
    QWidget* m_separator = nullptr;
    Ui_PrinterPaperSourceSetting_ViewTable* m_list = nullptr;
    QWidget* m_parent;
    int m_width;
    int m_height;
    QString m_printerName;
    QString m_printerCode;
};
