// The page's own texts in German; English is the components' own.
export const german = {
  'Find': 'Suchen',
  'Replace': 'Ersetzen',
  'next': 'weiter',
  'previous': 'zurück',
  'all': 'alle',
  'match case': 'Groß/klein beachten',
  'regexp': 'regulärer Ausdruck',
  'by word': 'ganzes Wort',
  'replace': 'ersetzen',
  'replace all': 'alle ersetzen',
  'close': 'schließen',
  'current match': 'aktueller Treffer',
  'on line': 'in Zeile',
  'replaced match on line $': 'Treffer in Zeile $ ersetzt',
  'replaced $ matches': '$ Treffer ersetzt',
  'Go to line': 'Gehe zu Zeile',
  'go': 'los',
  'Folded lines': 'Eingeklappte Zeilen',
  'Unfolded lines': 'Ausgeklappte Zeilen',
  'to': 'bis',
  'folded code': 'eingeklappter Code',
  'unfold': 'ausklappen',
  'Fold line': 'Zeile einklappen',
  'Unfold line': 'Zeile ausklappen',
  '$ unchanged lines': '$ unveränderte Zeilen',
  '$ more lines': '$ weitere Zeilen',
  'Accept': 'Übernehmen',
  'Reject': 'Verwerfen',
  'Revert this chunk': 'Diesen Abschnitt zurücksetzen',
};

export function phrasesFor(language) {
  return language === 'de' ? german : {};
}
