#pragma once
// The card's name and address fields hold their text in capitals (typed letters become
// capitals). Their completion from the list shows what will be saved: the completed text in
// capitals too, whatever the letter case of the list's item.
class QComboBox;

// Completes the editable combo box's typed text inline from its list, in capitals.
void CompleteInCapitals(QComboBox* combo);
