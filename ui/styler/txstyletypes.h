/*
 * Declares the enumerations the styler switches on and registers each with ZR_ENUM, except
 * ButtonLook, so their names can be looked up by value. txColor names the application's roles,
 * TXStyleColor and TxStyleFont the platform's colour and font-colour kinds, txStyleStatus the
 * outcome recorded in a txStyleDetail, and ButtonLook the button state whose colour is read.
 */
#pragma once
// The styler's enumerations: the 24 colour roles of the application, the status of one colour
// lookup, and the platform's colour kinds and font-colour kinds.
#include "core/reflection/typeinfo.h"

// Roles starting xct are text colours, and those ending To read the second colour of a gradient,
// as the role getters show. Each role has one case in GetColor; xcButtonHot and xcButtonFocused
// share a probe picture, and xcPanel and xcHeader share the header fill.
enum class txColor {
    xcBorder, xcLine, xcButtonNormal, xcButtonDown, xcButtonHot, xcButtonFocused, xctButtonNormal, xctButtonDown,
    xctButtonHot, xctButtonFocused, xcButtonStroke, XcSelected, xcSelectedTo, xcHL, xctSelected, xctHL, xcBG, xcBGTo,
    xcAltBG, xcAltBGTo, xcPanel, xctText, xcHeader, xcHeaderTo
};
// Must list the values in declaration order, since roleName turns a role into its log name by
// integer position; a mismatch would print the wrong name.
ZR_ENUM(txColor, xcBorder, xcLine, xcButtonNormal, xcButtonDown, xcButtonHot, xcButtonFocused, xctButtonNormal,
        xctButtonDown, xctButtonHot, xctButtonFocused, xcButtonStroke, XcSelected, xcSelectedTo, xcHL, xctSelected,
        xctHL, xcBG, xcBGTo, xcAltBG, xcAltBGTo, xcPanel, xctText, xcHeader, xcHeaderTo)

enum class txStyleStatus { NotChecked, Checked, NotFound, Error, Found };
// A lookup moves from NotChecked to Checked or NotFound as the getters run. In this styler only
// the txColor overload of GetColor ends at Found, so a successful platform lookup reads Checked.
ZR_ENUM(txStyleStatus, NotChecked, Checked, NotFound, Error, Found)

enum class TXStyleColor {
    // Each kind maps to one element in GetColor. For example, scWindow reads the
    // alternatebackground fill and scButtonPressed the selection fill. The generic and tool bar
    // gradient kinds take the background fill, the category and hint kinds the default button
    // fill, and scButtonDisabled always answers 0.
    scBorder, scButtonDisabled, scButtonFocused, scButtonHot, scButtonNormal, scButtonPressed, scCategoryButtons,
    scCategoryButtonsGradientBase, scCategoryButtonsGradientEnd, scCategoryPanelGroup, scComboBox,
    scComboBoxDisabled, scEdit, scEditDisabled, scGrid, scGenericBackground, scGenericGradientBase,
    scGenericGradientEnd, scHintGradientBase, scHintGradientEnd, scListBox, scListBoxDisabled, scListView, scPanel,
    scPanelDisabled, scSplitter, scToolBarGradientBase, scToolBarGradientEnd, scTreeView, scWindow
};
// Registered in declaration order like the others, so reflected names match the integer values
// GetColor switches on.
ZR_ENUM(TXStyleColor, scBorder, scButtonDisabled, scButtonFocused, scButtonHot, scButtonNormal, scButtonPressed,
        scCategoryButtons, scCategoryButtonsGradientBase, scCategoryButtonsGradientEnd, scCategoryPanelGroup,
        scComboBox, scComboBoxDisabled, scEdit, scEditDisabled, scGrid, scGenericBackground, scGenericGradientBase,
        scGenericGradientEnd, scHintGradientBase, scHintGradientEnd, scListBox, scListBoxDisabled, scListView,
        scPanel, scPanelDisabled, scSplitter, scToolBarGradientBase, scToolBarGradientEnd, scTreeView, scWindow)

enum class TxStyleFont {
    // Only four of the five button text kinds, all but the disabled one, have their own case; the
    // rest are chosen by position. Kinds from sfCaptionTextInactive to sfToolItemTextSelected read
    // the text colour, while sfButtonTextDisabled and the tree item and window text kinds fall
    // outside and answer 0. Moving a value across either end changes its answer.
    sfButtonTextDisabled, sfButtonTextFocused, sfButtonTextHot, sfButtonTextNormal, sfButtonTextPressed,
    sfCaptionTextInactive, sfCaptionTextNormal, sfCategoryPanelGroupHeaderHot, sfCategoryPanelGroupHeaderNormal,
    sfCategoryButtonsCategoryNormal, sfCategoryButtonsCategorySelected, sfCategoryButtonsHot,
    sfCategoryButtonsNormal, sfCategoryButtonsSelected, sfCheckBoxTextDisabled, sfCheckBoxTextFocused,
    sfCheckBoxTextHot, sfCheckBoxTextNormal, sfCheckBoxTextPressed, sfComboBoxItemDisabled, sfComboBoxItemFocused,
    sfComboBoxItemHot, sfComboBoxItemNormal, sfComboBoxItemSelected, sfEditBoxTextDisabled, sfEditBoxTextFocused,
    sfEditBoxTextHot, sfEditBoxTextNormal, sfEditBoxTextSelected, sfGridItemFixedHot, sfGridItemFixedNormal,
    sfGridItemFixedPressed, sfGridItemNormal, sfGridItemSelected, sfGroupBoxTextDisabled, sfGroupBoxTextNormal,
    sfHeaderSectionTextDisabled, sfHeaderSectionTextHot, sfHeaderSectionTextNormal, sfHeaderSectionTextPressed,
    sfListItemTextDisabled, sfListItemTextFocused, sfListItemTextHot, sfListItemTextNormal, sfListItemTextSelected,
    sfMenuItemTextDisabled, sfMenuItemTextHot, sfMenuItemTextNormal, sfMenuItemTextSelected, sfPanelTextDisabled,
    sfPanelTextNormal, sfPopupMenuItemTextDisabled, sfPopupMenuItemTextHot, sfPopupMenuItemTextNormal,
    sfPopupMenuItemTextSelected, sfRadioButtonTextDisabled, sfRadioButtonTextFocused, sfRadioButtonTextHot,
    sfRadioButtonTextNormal, sfRadioButtonTextPressed, sfSmCaptionTextInactive, sfSmCaptionTextNormal,
    sfStatusPanelTextDisabled, sfStatusPanelTextNormal, sfTabTextActiveDisabled, sfTabTextActiveHot,
    sfTabTextActiveNormal, sfTabTextInactiveDisabled, sfTabTextInactiveHot, sfTabTextInactiveNormal,
    sfTextLabelDisabled, sfTextLabelFocused, sfTextLabelHot, sfTextLabelNormal, sfToolItemTextDisabled,
    sfToolItemTextHot, sfToolItemTextNormal, sfToolItemTextSelected, sfTreeItemTextDisabled, sfTreeItemTextFocused,
    sfTreeItemTextHot, sfTreeItemTextNormal, sfTreeItemTextSelected, sfWindowTextDisabled, sfWindowTextNormal
};
// Same order as the declaration; the range test in GetColor relies on the declared positions, not
// on these names.
ZR_ENUM(TxStyleFont, sfButtonTextDisabled, sfButtonTextFocused, sfButtonTextHot, sfButtonTextNormal,
        sfButtonTextPressed, sfCaptionTextInactive, sfCaptionTextNormal, sfCategoryPanelGroupHeaderHot,
        sfCategoryPanelGroupHeaderNormal, sfCategoryButtonsCategoryNormal, sfCategoryButtonsCategorySelected,
        sfCategoryButtonsHot, sfCategoryButtonsNormal, sfCategoryButtonsSelected, sfCheckBoxTextDisabled,
        sfCheckBoxTextFocused, sfCheckBoxTextHot, sfCheckBoxTextNormal, sfCheckBoxTextPressed, sfComboBoxItemDisabled,
        sfComboBoxItemFocused, sfComboBoxItemHot, sfComboBoxItemNormal, sfComboBoxItemSelected,
        sfEditBoxTextDisabled, sfEditBoxTextFocused, sfEditBoxTextHot, sfEditBoxTextNormal, sfEditBoxTextSelected,
        sfGridItemFixedHot, sfGridItemFixedNormal, sfGridItemFixedPressed, sfGridItemNormal, sfGridItemSelected,
        sfGroupBoxTextDisabled, sfGroupBoxTextNormal, sfHeaderSectionTextDisabled, sfHeaderSectionTextHot,
        sfHeaderSectionTextNormal, sfHeaderSectionTextPressed, sfListItemTextDisabled, sfListItemTextFocused,
        sfListItemTextHot, sfListItemTextNormal, sfListItemTextSelected, sfMenuItemTextDisabled, sfMenuItemTextHot,
        sfMenuItemTextNormal, sfMenuItemTextSelected, sfPanelTextDisabled, sfPanelTextNormal,
        sfPopupMenuItemTextDisabled, sfPopupMenuItemTextHot, sfPopupMenuItemTextNormal, sfPopupMenuItemTextSelected,
        sfRadioButtonTextDisabled, sfRadioButtonTextFocused, sfRadioButtonTextHot, sfRadioButtonTextNormal,
        sfRadioButtonTextPressed, sfSmCaptionTextInactive, sfSmCaptionTextNormal, sfStatusPanelTextDisabled,
        sfStatusPanelTextNormal, sfTabTextActiveDisabled, sfTabTextActiveHot, sfTabTextActiveNormal,
        sfTabTextInactiveDisabled, sfTabTextInactiveHot, sfTabTextInactiveNormal, sfTextLabelDisabled,
        sfTextLabelFocused, sfTextLabelHot, sfTextLabelNormal, sfToolItemTextDisabled, sfToolItemTextHot,
        sfToolItemTextNormal, sfToolItemTextSelected, sfTreeItemTextDisabled, sfTreeItemTextFocused,
        sfTreeItemTextHot, sfTreeItemTextNormal, sfTreeItemTextSelected, sfWindowTextDisabled, sfWindowTextNormal)

// The state of a button whose look or text colour is asked for.
enum class ButtonLook { Normal, Pressed, Hot, Focused };
