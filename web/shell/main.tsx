import { createRoot } from 'react-dom/client';

const w = window as unknown as { __qzStudentBootOk?: () => void };
if (typeof w.__qzStudentBootOk === 'function') w.__qzStudentBootOk();
createRoot(document.getElementById('root')!).render(<div>澄穗 学员端</div>);
