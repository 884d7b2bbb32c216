// Stand-in target of the device-check routes until the device check itself is built.
import { useNavigate } from 'react-router';

export function Preflight() {
  const navigate = useNavigate();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 text-white">
      <div className="text-lg font-bold">设备检查</div>
      <button type="button" className="rounded-xl bg-white/10 px-4 py-2 text-sm" onClick={() => navigate(-1)}>
        返回
      </button>
    </div>
  );
}
