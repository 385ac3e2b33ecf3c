/*
 * Runs a panel request as a modal QFileDialog and reports the check box states and, when accepted,
 * the chosen paths. The options are gathered first and set in one go, because DontUseNativeDialog
 * makes Qt build the widgets and grid layout that the check boxes are then added to.
 */
#include "platform/ui/QtPanels.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>

#include <vector>

namespace tessora {

namespace {

// Builds the parenthesised pattern list QFileDialog parses: "png" and "jpg" give "(*.png *.jpg)".
QString nameFilter(const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

PanelResult QtPanels::runModal(const PanelRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.directory);
    QFileDialog::Options options;
    if (!request.canCreateDirectories) options |= QFileDialog::ReadOnly;
    if (!request.checkboxes.isEmpty()) options |= QFileDialog::DontUseNativeDialog;

    switch (request.kind) {
    case PanelRequest::Kind::Open:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                           : QFileDialog::ExistingFile);
        break;
    case PanelRequest::Kind::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        options |= QFileDialog::ShowDirsOnly;
        break;
    case PanelRequest::Kind::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.allowedExtensions.isEmpty())
            dialog.setDefaultSuffix(request.allowedExtensions.first());
        if (!request.suggestedName.isEmpty()) dialog.selectFile(request.suggestedName);
        break;
    }
    dialog.setOptions(options);
    if (request.kind != PanelRequest::Kind::Folder && !request.allowedExtensions.isEmpty())
        dialog.setNameFilter(nameFilter(request.allowedExtensions));
    if (!request.prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, request.prompt);

    std::vector<QCheckBox*> boxes;
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        for (const PanelCheckbox& option : request.checkboxes) {
            // The dialog is the parent and owns the box, so the pointers in boxes stay valid until
            // this function returns.
            auto* box = new QCheckBox(option.title, &dialog);
            box->setChecked(option.checked);
            box->setVisible(option.visible);
            // rowCount() grows with every box added, so each lands on a new bottom row; the span
            // of -1 stretches it to the right edge.
            grid->addWidget(box, grid->rowCount(), 0, 1, -1);
            boxes.push_back(box);
        }
    }

    PanelResult result;
    result.accepted = dialog.exec() == QDialog::Accepted;
    // The states are reported after a cancel too, in the request's order. Without a grid layout
    // boxes is empty, and the requested states go back unchanged.
    for (int i = 0; i < request.checkboxes.size(); ++i)
        result.checkboxes << (i < int(boxes.size()) ? boxes[i]->isChecked()
                                                    : request.checkboxes.at(i).checked);
    if (result.accepted) result.paths = dialog.selectedFiles();
    return result;
}

} // namespace tessora
